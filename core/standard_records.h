// What a Standard instance hands out about servers, channels, members,
// messages, reactions, friendships, direct messages, invites and itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/groupkey.h"
#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/standard.h"
#include "core/standard_room.h"

namespace quor::core::standard {

// Equality covers every field, so a renamed server is unequal to its earlier record; compare ids
// to ask whether it is the same server.
struct Server {
  ServerId id;
  std::string name;
  std::string owner;
  std::uint64_t created_at = 0;
  friend bool operator==(const Server&, const Server&) = default;
};

// The defaults describe a text channel that is not private and shares its history, so code filling
// in a private one must set the flags itself.
struct Channel {
  std::string id;
  std::string name;
  std::optional<std::string> topic;
  schema::ChannelKind kind = schema::ChannelKind::text;
  std::uint32_t position = 0;
  bool is_private = false;
  bool share_history = true;
  std::uint64_t created_at = 0;
  std::string created_by;
  // Matches ChannelKey::epoch: a sealed key fits this channel only at the epoch it was made for.
  std::uint32_t epoch = 0;
  friend bool operator==(const Channel&, const Channel&) = default;
};

struct Member {
  std::string account;
  std::string username;
  std::optional<std::string> full_name;
  schema::MemberRole role = schema::MemberRole::member;
  std::uint64_t joined_at = 0;
  std::vector<std::string> devices;
  // One flag for the whole account; which of the devices is connected cannot be read from it.
  bool online = false;
  friend bool operator==(const Member&, const Member&) = default;
};

struct Mention {
  std::string account_id;
  std::string name;
  friend bool operator==(const Mention&, const Mention&) = default;
};

// Carries the author's device and the time beside the id, where a direct message's reply_to is the
// id alone.
struct ReplyRef {
  std::string message_id;
  std::string author_device;
  std::uint64_t timestamp_ms = 0;
  friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

// The type does not tie text and sealed together, so test each optional before reading it.
struct Message {
  std::string id;
  std::string channel_id;
  std::string author_account;
  std::string author_device;
  std::uint64_t timestamp_ms = 0;
  schema::MessageKind kind = schema::MessageKind::text;
  std::optional<std::string> text;
  std::optional<std::uint64_t> edited_at;
  std::optional<ReplyRef> reply_to;
  // No list and an empty list are different values: two messages that differ only in this compare
  // unequal.
  std::optional<std::vector<Mention>> mentions;
  std::optional<std::vector<schema::Attachment>> attachments;
  // Set for a sealed channel: the content under the channel key of its epoch.
  std::optional<groupkey::SealedEnvelope> sealed;
  friend bool operator==(const Message&, const Message&) = default;
};

// Device is part of equality, so the same emoji from two devices of one account makes two distinct
// values.
struct Reaction {
  std::string channel_id;
  std::string message_id;
  std::string emoji;
  std::string account;
  std::string device;
  friend bool operator==(const Reaction&, const Reaction&) = default;
};

// Unlike Message, it has no plain text field and its envelope is not optional: the content is
// there only in sealed form.
struct DirectMessage {
  std::string id;
  std::string author_account;
  std::string author_device;
  std::uint64_t timestamp_ms = 0;
  groupkey::SealedEnvelope sealed;
  std::optional<std::uint64_t> edited_at;
  std::optional<std::string> reply_to;  // a plain message id
  friend bool operator==(const DirectMessage&, const DirectMessage&) = default;
};

struct DirectReaction {
  std::string message_id;
  std::string emoji;
  std::string account;
  std::string device;
  friend bool operator==(const DirectReaction&, const DirectReaction&) = default;
};

// asked: this account asked and awaits the answer; asking: the other asks.
enum class FriendState : std::uint8_t { friends = 0, asked = 1, asking = 2 };

// A record does not by itself mean a settled friendship, since requests in either direction use
// the same type. Look at state first; it starts as friends, so a reader must set it for a pending
// request.
struct Friend {
  std::string account;
  std::string username;
  std::optional<std::string> full_name;
  std::vector<std::string> devices;
  FriendState state = FriendState::friends;
  std::uint64_t since = 0;
  bool online = false;
  friend bool operator==(const Friend&, const Friend&) = default;
};

struct Invite {
  std::string id;
  schema::MemberRole role = schema::MemberRole::member;
  std::uint64_t issued_at = 0;
  std::string issued_by;
  std::optional<std::uint64_t> expires_at;
  // Test for a value before comparing: an empty optional orders below any number, so with uses at
  // 3 and no limit, `uses < max_uses` is false.
  std::optional<std::uint32_t> max_uses;
  std::uint32_t uses = 0;
  bool revoked = false;
  // Carried as its own flag, false until set; nothing here derives it from revoked, expires_at or
  // the use counts.
  bool live = false;
  friend bool operator==(const Invite&, const Invite&) = default;
};

// Invite has no field for the code or the link, so keeping only the inner invite loses both.
struct CreatedInvite {
  Invite invite;
  std::string code;
  std::string link;
  friend bool operator==(const CreatedInvite&, const CreatedInvite&) = default;
};

// A value-initialised Signups is open, because open is 0; Instance therefore names closed as its
// default explicitly.
enum class Signups : std::uint8_t { open = 0, codes = 1, closed = 2 };

struct Instance {
  std::string public_url;
  Signups signups = Signups::closed;
  std::string version;
  std::uint64_t max_file = 0;
  std::uint64_t storage_per_server = 0;
  std::optional<Media> media;  // none: the instance carries no calls
  friend bool operator==(const Instance&, const Instance&) = default;
};

// The numbers are unsigned, so compare before subtracting: with quota 10 and used 12, quota - used
// wraps to 2^64 - 2.
struct Usage {
  std::uint64_t used = 0;
  std::uint64_t quota = 0;
  std::uint64_t max_file = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// The body of a refused request.
struct Refusal {
  std::string error;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// An account holding a key of a sealed channel, and its newest epoch.
struct KeyHolder {
  std::string account;
  std::uint32_t epoch = 0;
  friend bool operator==(const KeyHolder&, const KeyHolder&) = default;
};

}  // namespace quor::core::standard
