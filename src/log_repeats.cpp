/*
 * Decides whether a peer's warning is written or only counted, keyed by message text and peer
 * together. warn_from_peer asks admit, which answers nothing while the last written line is under
 * a minute old, and otherwise the count held back since then. New pairs pass through make_room
 * first; one mutex covers the whole step.
 */
#include "src/log_repeats.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quor::logging {

std::optional<std::uint64_t> Repeats::admit(std::string_view kind, std::string_view peer, Clock::time_point now) {
  std::string key;
  key.reserve(kind.size() + 1 + peer.size());
  // The zero byte keeps the pairs "ab", "c" and "a", "bc" from sharing one key.
  key.append(kind).push_back('\0');
  key.append(peer);
  std::lock_guard lock(mutex_);
  auto it = seen_.find(key);
  if (it == seen_.end()) {
    // Must run before the insert and under the lock already held, so the table never exceeds
    // kRemembered entries.
    make_room(now);
    seen_.emplace(std::move(key), Seen{now, 0});
    return 0;
  }
  Seen& seen = it->second;
  if (now - seen.written < kInterval) {
    ++seen.skipped;
    return std::nullopt;
  }
  const std::uint64_t skipped = std::exchange(seen.skipped, 0);
  seen.written = now;
  return skipped;
}

void Repeats::make_room(Clock::time_point now) {
  if (seen_.size() < kRemembered) return;
  // Kinds quiet for a minute lose nothing by being forgotten: their next
  // line would be written anyway.
  std::erase_if(seen_, [&](const auto& entry) { return now - entry.second.written >= kInterval; });
  if (seen_.size() < kRemembered) return;
  // Still full: forget the one written longest ago; its count is lost.
  auto oldest = std::min_element(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) {
    return a.second.written < b.second.written;
  });
  seen_.erase(oldest);
}

void warn_from_peer(std::string_view target, std::string_view message, std::string_view peer, Fields fields) {
  static Repeats repeats;
  const auto skipped = repeats.admit(message, peer, Repeats::Clock::now());
  if (!skipped) return;
  std::vector<Field> all(fields.begin(), fields.end());
  all.push_back({"peer_id", std::string(peer)});
  if (*skipped > 0) all.push_back({"repeated", std::to_string(*skipped)});
  emit_fields(Level::kWarn, target, message, all);
}

}  // namespace quor::logging
