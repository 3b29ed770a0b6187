// The frames of a Standard instance's event stream: a sequence number, the
// server concerned, and one of eighteen kinds of change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/standard.h"
#include "core/standard_records.h"
#include "core/standard_room.h"

namespace quor::core::standard {

namespace event {
// Holds nothing to say which server went; that can only come from Frame::server.
struct ServerDeleted {
  friend bool operator==(const ServerDeleted&, const ServerDeleted&) = default;
};
struct ChannelDeleted {
  std::string channel_id;
  friend bool operator==(const ChannelDeleted&, const ChannelDeleted&) = default;
};
struct MemberRemoved {
  std::string account;
  friend bool operator==(const MemberRemoved&, const MemberRemoved&) = default;
};
struct MessageDeleted {
  std::string channel_id;
  std::string message_id;
  friend bool operator==(const MessageDeleted&, const MessageDeleted&) = default;
};
// The whole reaction is carried in both directions, so a removal still names the emoji, account
// and device it applies to.
struct ReactionChanged {
  Reaction reaction;
  bool on = false;  // added, or taken away
  friend bool operator==(const ReactionChanged&, const ReactionChanged&) = default;
};
// Names the epoch and the accounts but holds no key material; a sealed key travels in ChannelKey.
struct ChannelKeys {
  std::string channel_id;
  std::uint32_t epoch = 0;
  std::vector<std::string> accounts;
  friend bool operator==(const ChannelKeys&, const ChannelKeys&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
struct Presence {
  std::string account;
  bool online = false;
  friend bool operator==(const Presence&, const Presence&) = default;
};
struct FriendRemoved {
  std::string account;
  friend bool operator==(const FriendRemoved&, const FriendRemoved&) = default;
};
// DirectMessage names its author but not the conversation, so for a message this account wrote
// itself only `with` tells whose conversation it belongs to.
struct DirectMessageChanged {
  std::string with;
  DirectMessage message;
  friend bool operator==(const DirectMessageChanged&, const DirectMessageChanged&) = default;
};
struct DirectMessageDeleted {
  std::string with;
  std::string message_id;
  friend bool operator==(const DirectMessageDeleted&, const DirectMessageDeleted&) = default;
};
// DirectReaction has no conversation field either, hence `with`. As `on` starts false, a value
// left unset reads as a removal.
struct DirectReactionChanged {
  std::string with;
  DirectReaction reaction;
  bool on = false;
  friend bool operator==(const DirectReactionChanged&, const DirectReactionChanged&) = default;
};
}  // namespace event

// In the order of the kinds' indexes.
using Event = std::variant<Server, event::ServerDeleted, Channel, event::ChannelDeleted, Member,
                           event::MemberRemoved, Message, event::MessageDeleted, event::ReactionChanged,
                           event::ChannelKeys, event::Reset, event::Presence, Room, Friend, event::FriendRemoved,
                           event::DirectMessageChanged, event::DirectMessageDeleted, event::DirectReactionChanged>;

// A default-made Frame is not empty: its event already holds a blank Server, the variant's first
// alternative.
struct Frame {
  std::uint64_t seq = 0;
  // None differs from a default ServerId, which is present but has empty text.
  std::optional<ServerId> server;
  // The index runs from 0 for Server to 17 for DirectReactionChanged; a kind inserted in the
  // middle shifts the index of each later one.
  Event event;
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace quor::core::standard
