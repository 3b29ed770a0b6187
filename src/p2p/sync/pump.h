// A document's events and its task's ticks in one queue. The pump reads the
// subscription as fast as the store delivers, whatever the task is doing;
// one queue rather than a race between two waits, where an event taken by
// the losing wait would be lost.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "platform/docs/docs.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/beat.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"

namespace quor::p2p::sync {

struct Tick {};
// The subscription ended: the document closed or the store stopped.
struct Ended {};
using PumpItem = std::variant<platform::docs::LiveEvent, Tick, Ended>;

class EventPump {
 public:
  EventPump(EventPump&&) = default;
  // Both pumps end with it.
  ~EventPump() = default;

  // Adds a tick to the queue at each of the node's beats of `period` while
  // `waiting` is set (the task has something to look at again), until the
  // registration is dropped. At most one tick waits in the queue: a busy
  // task skips ticks rather than running them in a burst afterwards, and a
  // task with nothing waiting is not woken at all.
  platform::runtime::Beat::Registration ticks_while(std::chrono::milliseconds period,
                                                    std::shared_ptr<const std::atomic<bool>> waiting) const;
  // The next item; none once the pump itself is gone.
  platform::runtime::Task<std::optional<PumpItem>> next();

 private:
  friend EventPump spawn_event_pump(const platform::runtime::Executor& executor,
                                    platform::runtime::Receiver<platform::docs::LiveEvent> events);
  EventPump() = default;

  platform::runtime::Executor executor_;
  std::optional<platform::runtime::Sender<PumpItem>> sender_;
  std::optional<platform::runtime::Receiver<PumpItem>> items_;
  std::shared_ptr<std::atomic<bool>> tick_queued_ = std::make_shared<std::atomic<bool>>(false);
  platform::runtime::AbortOnDrop events_;
};

// Starts reading `events` into the queue at once.
EventPump spawn_event_pump(const platform::runtime::Executor& executor,
                           platform::runtime::Receiver<platform::docs::LiveEvent> events);

}  // namespace quor::p2p::sync
