#include "src/p2p/content/freshness.h"

#include <optional>

#include "core/schema_keys.h"

namespace quor::p2p::content {
namespace {

std::uint64_t floored_difference(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// None for entries that are not messages with a body; else whether it is history.
std::optional<bool> message_is_history(const platform::docs::Entry& entry, std::uint64_t now_ms) {
  if (entry.is_empty()) return std::nullopt;
  const auto key = core::schema::parse_message_key(entry.key);
  if (!key) return std::nullopt;
  const std::uint64_t written_ms = entry.timestamp / 1000;
  return floored_difference(written_ms, key->time) > kLateWriteMs ||
         floored_difference(now_ms, key->time) > kFreshAgeMs;
}

}  // namespace

bool is_backfill(const platform::docs::Entry& entry, std::uint64_t now_ms) {
  return message_is_history(entry, now_ms).value_or(false);
}

bool wants_body_now(const platform::docs::Entry& entry, std::uint64_t now_ms) {
  const auto history = message_is_history(entry, now_ms);
  return history && !*history;
}

}  // namespace quor::p2p::content
