/*
 * Builds storage keys by joining segments with "/" and takes them apart again by prefix, then
 * slash by slash. The builders check nothing, so a "/" inside a segment can shift where a parser
 * cuts. Parsers work on views of the key through shared helpers and copy the parts at the end,
 * except parse_message_key_view, whose result borrows. parse_message_key is that function plus the
 * copies, so both layouts of message key are read in one place.
 */
#include "core/schema_keys.h"

#include <fmt/format.h>
#include <limits>

#include "core/unicode.h"

namespace quor::core::schema {
namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// An optional "+", then one or more ASCII digits, fitting `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, so value never exceeds max, which must be at least 9.
    // With max 4294967295 and 429496729 read so far, digit 5 passes (4294967290 / 10 = 429496729)
    // and digit 6 fails, as 4294967289 / 10 rounds down to 429496728.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The key as text after `prefix`; none when the key is not UTF-8 or lacks it.
std::optional<std::string_view> rest_after(ByteView key, std::string_view prefix) {
  std::string_view text = as_chars(key);
  if (!is_valid_utf8(text) || !text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

struct Split {
  std::string_view before;
  std::string_view after;
};

// Cuts at the first "/" only: "a/b/c" gives "a" and "b/c". Either half may be empty, so callers
// that need a value check for it.
std::optional<Split> split_first(std::string_view text) {
  const auto at = text.find('/');
  if (at == std::string_view::npos) return std::nullopt;
  return Split{text.substr(0, at), text.substr(at + 1)};
}

// A rest of one or more bytes, with or without "/".
std::optional<std::string> non_empty(std::optional<std::string_view> rest, bool slash_allowed) {
  if (!rest || rest->empty()) return std::nullopt;
  if (!slash_allowed && rest->find('/') != std::string_view::npos) return std::nullopt;
  return std::string(*rest);
}

}  // namespace

std::string invite_key(std::string_view invite) { return join({"invite/", invite}); }
// Lies under the invite's own key, so a listing of "invite/" returns both; parse_invite_key tells
// them apart by refusing a further "/".
std::string invite_use_key(std::string_view invite, std::string_view device) {
  return join({"invite/", invite, "/use/", device});
}
std::string member_key(std::string_view account) { return join({"member/", account}); }
std::string admit_key(std::string_view account) { return join({"admit/", account}); }
std::string handover_key(std::string_view account) { return join({"handover/", account}); }
std::string removed_member_key(std::string_view account) { return join({"removed/", account}); }
std::string channel_meta_key(std::string_view channel) { return join({"channel/", channel, "/meta"}); }
std::string channel_deletion_key(std::string_view channel) { return join({"delchan/", channel}); }
// The epoch is not padded, so byte order is not epoch order: "10" sorts before "9".
std::string channel_key_key(std::string_view channel, std::uint32_t epoch, std::string_view account) {
  return join({"chankey/", channel, "/", std::to_string(epoch), "/", account});
}
// Twenty digits hold the largest 64-bit time, 18446744073709551615. Time 1000 in channel "dm"
// gives "msg/dm/00000000000000001000/" and then the device and message.
std::string message_key(std::string_view channel, std::uint64_t time, std::string_view device,
                        std::string_view message) {
  return join({"msg/", channel, "/", fmt::format("{:020}", time), "/", device, "/", message});
}
// The closing "/" marks the end of the emoji, and parse_reaction_key refuses a key without it.
std::string reaction_key(std::string_view channel, std::string_view message, std::string_view emoji) {
  return join({"react/", channel, "/", message, "/", emoji, "/"});
}
std::string redaction_key(std::string_view channel, std::string_view message) {
  return join({"del/", channel, "/", message});
}

// The final "/" in these prefixes keeps a listing of channel "a" from also returning channel "ab".
std::string message_prefix(std::string_view channel) { return join({"msg/", channel, "/"}); }
std::string legacy_message_prefix(std::string_view channel) { return join({"channel/", channel, "/msg/"}); }
std::string reaction_prefix(std::string_view channel) { return join({"react/", channel, "/"}); }
std::string redaction_prefix(std::string_view channel) { return join({"del/", channel, "/"}); }
std::string channel_key_prefix(std::string_view channel) { return join({"chankey/", channel, "/"}); }
std::string invite_use_prefix(std::string_view invite) { return join({"invite/", invite, "/use/"}); }

std::optional<std::string> parse_invite_key(ByteView key) {
  return non_empty(rest_after(key, "invite/"), false);
}

// A bare "member/" gives an empty string rather than none, so callers must be ready for it.
std::optional<std::string> parse_member_key(ByteView key) {
  auto rest = rest_after(key, "member/");
  if (!rest) return std::nullopt;
  return std::string(*rest);
}

std::optional<std::string> parse_admit_key(ByteView key) { return non_empty(rest_after(key, "admit/"), true); }

std::optional<std::string> parse_handover_key(ByteView key) {
  return non_empty(rest_after(key, "handover/"), true);
}

std::optional<std::string> parse_removed_member_key(ByteView key) {
  auto rest = rest_after(key, "removed/");
  if (!rest) return std::nullopt;
  return std::string(*rest);
}

std::optional<std::string> parse_channel_meta_key(ByteView key) {
  constexpr std::string_view kSuffix = "/meta";
  auto rest = rest_after(key, "channel/");
  // "channel/meta" ends in "/meta" too, but the suffix overlaps the prefix:
  // the channel needs the prefix and the suffix to stand apart.
  if (!rest || rest->size() < kSuffix.size() || !rest->ends_with(kSuffix)) return std::nullopt;
  // For "channel/general/meta" the rest is "general/meta", 12 bytes; taking off the 5 of the
  // suffix leaves "general".
  return std::string(rest->substr(0, rest->size() - kSuffix.size()));
}

std::optional<std::string> parse_channel_deletion_key(ByteView key) {
  return non_empty(rest_after(key, "delchan/"), false);
}

std::optional<ChannelKeyKey> parse_channel_key_key(ByteView key) {
  auto rest = rest_after(key, "chankey/");
  if (!rest) return std::nullopt;
  auto channel = split_first(*rest);
  if (!channel) return std::nullopt;
  auto epoch_text = split_first(channel->after);
  if (!epoch_text) return std::nullopt;
  auto epoch = parse_decimal(epoch_text->before, std::numeric_limits<std::uint32_t>::max());
  if (!epoch) return std::nullopt;
  // The account is all that follows the epoch, slashes included; the channel segment is required
  // but not returned. "chankey/general/3/ann" gives account "ann" and epoch 3.
  return ChannelKeyKey{std::string(epoch_text->after), static_cast<std::uint32_t>(*epoch)};
}

std::optional<MessageKey> parse_message_key(ByteView key) {
  const auto view = parse_message_key_view(key);
  if (!view) return std::nullopt;
  return MessageKey{std::string(view->channel), std::string(view->device), std::string(view->message_id), view->time};
}

// The result is valid only while the key's bytes are, since no part is copied.
std::optional<MessageKeyView> parse_message_key_view(ByteView key) {
  std::string_view text = as_chars(key);
  if (!is_valid_utf8(text)) return std::nullopt;
  std::string_view channel;
  std::string_view tail;
  if (text.starts_with("msg/")) {
    auto parts = split_first(text.substr(4));
    if (!parts) return std::nullopt;
    channel = parts->before;
    tail = parts->after;
  } else if (text.starts_with("channel/")) {
    constexpr std::string_view kMarker = "/msg/";
    std::string_view rest = text.substr(8);
    // The first "/msg/" ends the channel: "channel/general/msg/5/phone/m1" leaves "5/phone/m1" as
    // the tail, the same shape as after "msg/general/".
    const auto at = rest.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    channel = rest.substr(0, at);
    tail = rest.substr(at + kMarker.size());
  } else {
    return std::nullopt;
  }
  auto time_text = split_first(tail);
  if (!time_text) return std::nullopt;
  auto device = split_first(time_text->after);
  if (!device) return std::nullopt;
  // Padded and unpadded times both parse, since leading zeros keep the value at 0. The message id
  // is whatever follows the device, so it may be empty or hold "/".
  auto time = parse_decimal(time_text->before, std::numeric_limits<std::uint64_t>::max());
  if (!time) return std::nullopt;
  return MessageKeyView{channel, device->before, device->after, *time};
}

std::optional<ReactionKey> parse_reaction_key(ByteView key) {
  auto rest = rest_after(key, "react/");
  if (!rest) return std::nullopt;
  auto channel = split_first(*rest);
  if (!channel) return std::nullopt;
  auto message = split_first(channel->after);
  if (!message || message->before.empty()) return std::nullopt;
  std::string_view emoji = message->after;
  // Needs at least one emoji byte plus the closing "/": for "react/general/m1/x/" the remainder
  // "x/" passes and gives "x".
  if (emoji.size() < 2 || !emoji.ends_with('/')) return std::nullopt;
  emoji.remove_suffix(1);
  return ReactionKey{std::string(message->before), std::string(emoji)};
}

// Reads only as far as the channel, without checking the message or the emoji.
std::optional<std::string> reaction_channel(ByteView key) {
  auto rest = rest_after(key, "react/");
  if (!rest) return std::nullopt;
  auto channel = split_first(*rest);
  if (!channel || channel->before.empty()) return std::nullopt;
  return std::string(channel->before);
}

std::optional<std::string> parse_redaction_key(ByteView key) {
  // The "/" in the prefix keeps "delchan/" keys from matching.
  auto rest = rest_after(key, "del/");
  if (!rest) return std::nullopt;
  auto channel = split_first(*rest);
  if (!channel) return std::nullopt;
  return non_empty(channel->after, false);
}

}  // namespace quor::core::schema
