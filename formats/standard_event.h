// JSON of the Standard event stream's frames: the frame's own keys and its
// event's "kind" and "payload" side by side, in any order.
#pragma once

#include "core/standard_event.h"
#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "formats/standard_room.h"

namespace quor::formats::json {

// The event names no server itself; the frame's own "server" key is the one place that can say
// which server is meant.
template <>
struct Record<core::standard::event::ServerDeleted> {
  static constexpr std::string_view name = "Event::ServerDeleted";
  static constexpr std::tuple<> fields{};
};

// Empty to match its unit entry in the kind table below; giving it keys means changing that entry
// too.
template <>
struct Record<core::standard::event::Reset> {
  static constexpr std::string_view name = "Event::Reset";
  static constexpr std::tuple<> fields{};
};

// Just the id travels, unlike "channel", whose payload is a whole Channel record.
template <>
struct Record<core::standard::event::ChannelDeleted> {
  using T = core::standard::event::ChannelDeleted;
  static constexpr std::string_view name = "Event::ChannelDeleted";
  static constexpr auto fields = std::tuple{required("channelId", &T::channel_id)};
};

// The payload has the same shape as FriendRemoved's, so the two are told apart by "kind" alone.
template <>
struct Record<core::standard::event::MemberRemoved> {
  using T = core::standard::event::MemberRemoved;
  static constexpr std::string_view name = "Event::MemberRemoved";
  static constexpr auto fields = std::tuple{required("account", &T::account)};
};

template <>
struct Record<core::standard::event::MessageDeleted> {
  using T = core::standard::event::MessageDeleted;
  static constexpr std::string_view name = "Event::MessageDeleted";
  static constexpr auto fields = std::tuple{required("channelId", &T::channel_id),
                                            required("messageId", &T::message_id)};
};

// A Reaction record has no on or off state of its own, so "on" stands beside it. The channel and
// message ids are already inside the reaction and are not repeated here.
template <>
struct Record<core::standard::event::ReactionChanged> {
  using T = core::standard::event::ReactionChanged;
  static constexpr std::string_view name = "Event::Reaction";
  static constexpr auto fields = std::tuple{required("reaction", &T::reaction), required("on", &T::on)};
};

// Tells which accounts and which epoch are concerned but holds no key material; sealed keys are
// carried by ChannelKey records. One epoch covers the whole list of accounts.
template <>
struct Record<core::standard::event::ChannelKeys> {
  using T = core::standard::event::ChannelKeys;
  static constexpr std::string_view name = "Event::ChannelKeys";
  static constexpr auto fields = std::tuple{
      required("channelId", &T::channel_id), required("accounts", &T::accounts), required("epoch", &T::epoch)};
};

// Member and Friend let "online" default, but here it is required, since the event would say
// nothing without it.
template <>
struct Record<core::standard::event::Presence> {
  using T = core::standard::event::Presence;
  static constexpr std::string_view name = "Event::Presence";
  static constexpr auto fields = std::tuple{required("account", &T::account), required("online", &T::online)};
};

template <>
struct Record<core::standard::event::FriendRemoved> {
  using T = core::standard::event::FriendRemoved;
  static constexpr std::string_view name = "Event::FriendRemoved";
  static constexpr auto fields = std::tuple{required("account", &T::account)};
};

// A DirectMessage record does not name its conversation, as a channel Message does with
// "channelId", so the event adds "with".
template <>
struct Record<core::standard::event::DirectMessageChanged> {
  using T = core::standard::event::DirectMessageChanged;
  static constexpr std::string_view name = "Event::DirectMessage";
  static constexpr auto fields = std::tuple{required("with", &T::with), required("message", &T::message)};
};

// "with" takes the place that "channelId" has in MessageDeleted.
template <>
struct Record<core::standard::event::DirectMessageDeleted> {
  using T = core::standard::event::DirectMessageDeleted;
  static constexpr std::string_view name = "Event::DirectMessageDeleted";
  static constexpr auto fields = std::tuple{required("with", &T::with), required("messageId", &T::message_id)};
};

// Like ReactionChanged, but DirectReaction has no channel id, so the conversation must be given by
// "with".
template <>
struct Record<core::standard::event::DirectReactionChanged> {
  using T = core::standard::event::DirectReactionChanged;
  static constexpr std::string_view name = "Event::DirectReaction";
  static constexpr auto fields = std::tuple{
      required("with", &T::with), required("reaction", &T::reaction), required("on", &T::on)};
};

template <>
struct Adjacent<core::standard::Event> {
  static constexpr std::string_view name = "Event", tag = "kind", content = "payload";
  // An entry's position is the kind number that read_standard_event takes, so the order must
  // follow the alternatives of core::standard::Event: "server" is 0, "channelKeys" 9, "reset" 10
  // and "directReaction" 17. Kinds marked record have a whole record as payload, those marked
  // fields use the key lists above, and unit kinds have no content. The size is written out: an
  // extra entry does not compile, but a missing one leaves a blank entry at the end, so change the
  // number and the list together.
  static constexpr std::array<AdjacentVariant, 18> variants{{
      {"server", VariantForm::record},
      {"serverDeleted", VariantForm::unit},
      {"channel", VariantForm::record},
      {"channelDeleted", VariantForm::fields},
      {"member", VariantForm::record},
      {"memberRemoved", VariantForm::fields},
      {"message", VariantForm::record},
      {"messageDeleted", VariantForm::fields},
      {"reaction", VariantForm::fields},
      {"channelKeys", VariantForm::fields},
      {"reset", VariantForm::unit},
      {"presence", VariantForm::fields},
      {"room", VariantForm::record},
      {"friend", VariantForm::record},
      {"friendRemoved", VariantForm::fields},
      {"directMessage", VariantForm::fields},
      {"directMessageDeleted", VariantForm::fields},
      {"directReaction", VariantForm::fields},
  }};
};

template <>
struct Record<core::standard::Frame> {
  using T = core::standard::Frame;
  static constexpr std::string_view name = "Frame";
  // Flattening puts the event's two keys at the frame's own level rather than under an "event"
  // key: {"seq":7,"kind":"memberRemoved","payload":{"account":"a"}}. "server" is optional because
  // some events, such as those about friends and direct messages, are not tied to a server.
  static constexpr auto fields = std::tuple{
      required("seq", &T::seq),
      optional("server", &T::server),
      flatten(&T::event),
  };
};

}  // namespace quor::formats::json

namespace quor::formats {

// One message of the event stream, whole: a frame, or the first error met.
Result<core::standard::Frame> read_standard_frame(std::string_view text);

// The event of kind `kind` (its position among the eighteen kind names) from
// the buffered value of its "payload"; null for the kinds without content.
Result<core::standard::Event> read_standard_event(std::size_t kind, const json::Content& payload);

}  // namespace quor::formats
