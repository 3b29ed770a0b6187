// Repeated warnings from one peer: the first of a kind is written, later
// ones are counted and the count is written with the next one a minute on,
// so a peer that sends the same bad thing a million times costs a line a
// minute instead of a million lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/logging.h"

namespace quor::logging {

class Repeats {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{60};
  // Kinds remembered at once; beyond that the quietest go first, so a
  // flood of fresh peers cannot grow the table either.
  static constexpr std::size_t kRemembered = 1024;

  // Whether a warning of `kind` from `peer` is written now: none when it is
  // only counted; otherwise how many were counted since the last line.
  std::optional<std::uint64_t> admit(std::string_view kind, std::string_view peer, Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point written;
    std::uint64_t skipped = 0;
  };
  void make_room(Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;  // by kind, a zero byte, peer
};

// A warning at `target` from `peer` (its node id text), through one
// process-wide `Repeats`: the line carries `peer_id`, and "repeated" with
// the count of lines left out since the last one when there were any.
void warn_from_peer(std::string_view target, std::string_view message, std::string_view peer, Fields fields = {});

}  // namespace quor::logging
