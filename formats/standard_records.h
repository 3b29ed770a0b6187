// JSON of what Standard instances hand out; the cache writes servers,
// channels, members, messages and reactions back in the same form.
#pragma once

#include "core/standard_records.h"
#include "formats/groupkey.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "formats/standard.h"
#include "formats/standard_room.h"

namespace quor::formats::json {

// All four keys are required, so a cached server entry that lacks one does not read back.
template <>
struct Record<core::standard::Server> {
  using T = core::standard::Server;
  static constexpr std::string_view name = "Server";
  static constexpr auto fields = std::tuple{
      required("id", &T::id), required("name", &T::name), required("owner", &T::owner),
      required("createdAt", &T::created_at)};
};

// The "private" key maps to is_private because private is a reserved word in C++. "epoch" may be
// missing and then takes the default of the field; the other keys are expected, with "topic"
// allowed to be null.
template <>
struct Record<core::standard::Channel> {
  using T = core::standard::Channel;
  static constexpr std::string_view name = "Channel";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      nullable("topic", &T::topic),
      required("kind", &T::kind),
      required("position", &T::position),
      required("private", &T::is_private),
      required("shareHistory", &T::share_history),
      required("createdAt", &T::created_at),
      required("createdBy", &T::created_by),
      defaulted("epoch", &T::epoch),
  };
};

// "fullName" is nullable here but optional in Friend, so the two records differ in form although
// they share most keys. "online" may be missing, and later changes to it arrive as Presence
// events.
template <>
struct Record<core::standard::Member> {
  using T = core::standard::Member;
  static constexpr std::string_view name = "Member";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),   required("username", &T::username),
      nullable("fullName", &T::full_name), required("role", &T::role),
      required("joinedAt", &T::joined_at), required("devices", &T::devices),
      defaulted("online", &T::online),
  };
};

// The account's key is "accountId" here, where the other records say "account"; the spelling is
// part of the format and must stay.
template <>
struct Record<core::standard::Mention> {
  using T = core::standard::Mention;
  static constexpr std::string_view name = "Mention";
  static constexpr auto fields = std::tuple{required("accountId", &T::account_id), required("name", &T::name)};
};

// The message id alone is enough: {"messageId":"m1"} reads, with the author's device and the time
// left at their defaults.
template <>
struct Record<core::standard::ReplyRef> {
  using T = core::standard::ReplyRef;
  static constexpr std::string_view name = "ReplyRef";
  static constexpr auto fields = std::tuple{
      required("messageId", &T::message_id),
      defaulted("authorDevice", &T::author_device),
      defaulted("timestampMs", &T::timestamp_ms),
  };
};

// A message can carry its content as "text" or under "sealed", so neither is required. The
// nullable keys hold null when there is no value, while "attachments" and "sealed" are left out
// when they equal their defaults; a plain message therefore has no "sealed" key at all.
template <>
struct Record<core::standard::Message> {
  using T = core::standard::Message;
  static constexpr std::string_view name = "Message";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("channelId", &T::channel_id),
      required("authorAccount", &T::author_account),
      required("authorDevice", &T::author_device),
      required("timestampMs", &T::timestamp_ms),
      required("kind", &T::kind),
      nullable("text", &T::text),
      nullable("editedAt", &T::edited_at),
      nullable("replyTo", &T::reply_to),
      nullable("mentions", &T::mentions),
      when_not_default("attachments", &T::attachments),
      when_not_default("sealed", &T::sealed),
  };
};

// Both account and device are recorded, so the same emoji from two devices of one account gives
// two distinct records.
template <>
struct Record<core::standard::Reaction> {
  using T = core::standard::Reaction;
  static constexpr std::string_view name = "Reaction";
  static constexpr auto fields = std::tuple{
      required("channelId", &T::channel_id), required("messageId", &T::message_id),
      required("emoji", &T::emoji),          required("account", &T::account),
      required("device", &T::device),
  };
};

// Unlike Message there is no "text" key and "sealed" is required: a direct message has no clear
// form here. It does not say whom the conversation is with either; whatever carries the record
// must supply that, as the DirectMessage event does with "with".
template <>
struct Record<core::standard::DirectMessage> {
  using T = core::standard::DirectMessage;
  static constexpr std::string_view name = "DirectMessage";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("authorAccount", &T::author_account),
      required("authorDevice", &T::author_device),
      required("timestampMs", &T::timestamp_ms),
      required("sealed", &T::sealed),
      optional("editedAt", &T::edited_at),
      optional("replyTo", &T::reply_to),
  };
};

// The keys of Reaction without "channelId", since a direct message belongs to no channel.
template <>
struct Record<core::standard::DirectReaction> {
  using T = core::standard::DirectReaction;
  static constexpr std::string_view name = "DirectReaction";
  static constexpr auto fields = std::tuple{
      required("messageId", &T::message_id), required("emoji", &T::emoji), required("account", &T::account),
      required("device", &T::device)};
};

// Names pair with the enum's values by position. Because an index is accepted as well, the order
// is part of the format: 0 is "friends", 1 "asked" and 2 "asking", and reordering them would
// change what a stored or sent index means.
template <>
struct Enum<core::standard::FriendState> {
  static constexpr auto names = json::names("friends", "asked", "asking");
  static constexpr bool accepts_index = true;  // a buffered index names the state too
};

// "state" and "since" are required, so an entry always says how the friendship stands; "online"
// may be missing, as in Member.
template <>
struct Record<core::standard::Friend> {
  using T = core::standard::Friend;
  static constexpr std::string_view name = "Friend";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),   required("username", &T::username),
      optional("fullName", &T::full_name), required("devices", &T::devices),
      required("state", &T::state),       required("since", &T::since),
      defaulted("online", &T::online),
  };
};

// "live" is read as sent and is not checked here against "revoked", "expiresAt" or "uses". The
// expiry and the use limit are optional, so an invite may come without either.
template <>
struct Record<core::standard::Invite> {
  using T = core::standard::Invite;
  static constexpr std::string_view name = "Invite";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("role", &T::role),
      required("issuedAt", &T::issued_at),
      required("issuedBy", &T::issued_by),
      optional("expiresAt", &T::expires_at),
      optional("maxUses", &T::max_uses),
      required("uses", &T::uses),
      required("revoked", &T::revoked),
      required("live", &T::live),
  };
};

// The code and link stand beside the invite because Invite has no key for them; an Invite read on
// its own does not reveal them.
template <>
struct Record<core::standard::CreatedInvite> {
  using T = core::standard::CreatedInvite;
  static constexpr std::string_view name = "CreatedInvite";
  static constexpr auto fields = std::tuple{
      required("invite", &T::invite), required("code", &T::code), required("link", &T::link)};
};

// Names pair with the enum's values by position, so a new value needs its name at the same place.
// Unlike FriendState, this enum does not opt in to indexes.
template <>
struct Enum<core::standard::Signups> {
  static constexpr auto names = json::names("open", "codes", "closed");
};

// An answer with just the address, signups and version still reads: both size limits fall back to
// their defaults, and "media" is left out when it has nothing but its default.
template <>
struct Record<core::standard::Instance> {
  using T = core::standard::Instance;
  static constexpr std::string_view name = "Instance";
  static constexpr auto fields = std::tuple{
      required("publicUrl", &T::public_url),
      required("signups", &T::signups),
      required("version", &T::version),
      defaulted("maxFile", &T::max_file),
      defaulted("storagePerServer", &T::storage_per_server),
      when_not_default("media", &T::media),
  };
};

// "maxFile" is required here, though Instance lets the key of the same name default.
template <>
struct Record<core::standard::Usage> {
  using T = core::standard::Usage;
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{
      required("used", &T::used), required("quota", &T::quota), required("maxFile", &T::max_file)};
};

// One required key, so a JSON object without "error" does not read as a refusal.
template <>
struct Record<core::standard::Refusal> {
  using T = core::standard::Refusal;
  static constexpr std::string_view name = "Refusal";
  static constexpr auto fields = std::tuple{required("error", &T::error)};
};

// Pairs an account with an epoch and holds no key. Each holder has an epoch of its own, where the
// ChannelKeys event gives one for all its accounts.
template <>
struct Record<core::standard::KeyHolder> {
  using T = core::standard::KeyHolder;
  static constexpr std::string_view name = "KeyHolder";
  static constexpr auto fields = std::tuple{required("account", &T::account), required("epoch", &T::epoch)};
};

}  // namespace quor::formats::json
