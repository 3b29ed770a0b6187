// Events on their way to the windows' pages. Events emitted close together
// (every server's periodic report comes on one beat) reach each page as one
// script: one evaluation, one message to the web process, serves them all,
// in the order they were emitted.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::platform::shell {

class Deliveries {
 public:
  // A script longer than this takes no more events, so one evaluation stays
  // short; an event longer by itself goes alone.
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // Queues an event's script for every window (`label` none) or for one;
  // true when the queue was empty, so the caller schedules a `take`.
  bool add(std::optional<std::string> label, std::string script);

  // Empties the queue into the scripts each window of `labels` runs, as
  // (label, script) in the order the events were queued.
  std::vector<std::pair<std::string, std::string>> take(const std::vector<std::string>& labels);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::optional<std::string>, std::string>> queued_;
};

}  // namespace quor::platform::shell
