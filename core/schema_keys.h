// The key grammar of server, conversation and direct-message documents: one
// builder per kind of entry, prefixes for listing one kind in one channel or
// invite, and parsers that take a stored key apart (none when it is not of
// that kind). Keys are listed by prefix, so the layouts here are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quor::core::schema {

inline constexpr std::string_view kServerMetaKey = "server/meta";
inline constexpr std::string_view kServerHostKey = "server/host";
// The one channel of a direct-message document.
inline constexpr std::string_view kDirectChannel = "dm";

std::string invite_key(std::string_view invite);
std::string invite_use_key(std::string_view invite, std::string_view device);
std::string member_key(std::string_view account);
std::string admit_key(std::string_view account);
std::string handover_key(std::string_view account);
std::string removed_member_key(std::string_view account);
std::string channel_meta_key(std::string_view channel);
std::string channel_deletion_key(std::string_view channel);
std::string channel_key_key(std::string_view channel, std::uint32_t epoch, std::string_view account);
// The time is written with leading zeros to 20 digits so that a channel's
// messages sort by time in byte order.
std::string message_key(std::string_view channel, std::uint64_t time, std::string_view device,
                        std::string_view message);
std::string reaction_key(std::string_view channel, std::string_view message, std::string_view emoji);
std::string redaction_key(std::string_view channel, std::string_view message);

std::string message_prefix(std::string_view channel);
// Where older versions wrote messages: only listed and parsed, never written.
std::string legacy_message_prefix(std::string_view channel);
std::string reaction_prefix(std::string_view channel);
std::string redaction_prefix(std::string_view channel);
std::string channel_key_prefix(std::string_view channel);
std::string invite_use_prefix(std::string_view invite);

struct ChannelKeyKey {
  std::string account;
  std::uint32_t epoch = 0;
  friend bool operator==(const ChannelKeyKey&, const ChannelKeyKey&) = default;
};

struct MessageKey {
  std::string channel;
  std::string device;
  std::string message_id;
  std::uint64_t time = 0;
  friend bool operator==(const MessageKey&, const MessageKey&) = default;
};

// The same parts, pointing into the key: for walks over many keys.
struct MessageKeyView {
  std::string_view channel;
  std::string_view device;
  std::string_view message_id;
  std::uint64_t time = 0;
};

struct ReactionKey {
  std::string message_id;
  std::string emoji;
  friend bool operator==(const ReactionKey&, const ReactionKey&) = default;
};

// Every parser gives none for a key that is not valid UTF-8.
std::optional<std::string> parse_invite_key(ByteView key);
std::optional<std::string> parse_member_key(ByteView key);
std::optional<std::string> parse_admit_key(ByteView key);
std::optional<std::string> parse_handover_key(ByteView key);
std::optional<std::string> parse_removed_member_key(ByteView key);
std::optional<std::string> parse_channel_meta_key(ByteView key);
std::optional<std::string> parse_channel_deletion_key(ByteView key);
std::optional<ChannelKeyKey> parse_channel_key_key(ByteView key);
// Current ("msg/") and legacy ("channel/c/msg/") layouts alike.
std::optional<MessageKey> parse_message_key(ByteView key);
std::optional<MessageKeyView> parse_message_key_view(ByteView key);
std::optional<ReactionKey> parse_reaction_key(ByteView key);
std::optional<std::string> reaction_channel(ByteView key);
std::optional<std::string> parse_redaction_key(ByteView key);

}  // namespace quor::core::schema
