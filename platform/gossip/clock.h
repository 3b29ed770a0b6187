// The broadcast's waits: real time in the product, simulated time where many
// engines share one simulated network.
#pragma once

#include <chrono>

#include "platform/runtime/task.h"

namespace quor::platform::gossip {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual runtime::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace quor::platform::gossip
