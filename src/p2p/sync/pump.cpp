/*
 * Merges a subscription's events and the beat's ticks into one unbounded queue, which next() hands
 * out item by item. A shared flag, set when a tick is queued and cleared when it is taken, holds
 * waiting ticks to one.
 */
#include "src/p2p/sync/pump.h"

#include <utility>

namespace quor::p2p::sync {

namespace docs = platform::docs;
namespace runtime = platform::runtime;

namespace {

runtime::Task<void> pump_events(runtime::Receiver<docs::LiveEvent> events, runtime::Sender<PumpItem> out) {
  while (std::optional<docs::LiveEvent> event = co_await events.recv())
    if (out.try_send(PumpItem(*std::move(event)))) co_return;  // the owner is gone
  // The pump holds a sender of its own, so the queue stays open when the subscription ends; this
  // item tells the reader.
  out.try_send(PumpItem(Ended{}));
}

}  // namespace

EventPump spawn_event_pump(const runtime::Executor& executor, runtime::Receiver<docs::LiveEvent> events) {
  EventPump pump;
  pump.executor_ = executor;
  auto [sender, items] = runtime::unbounded_channel<PumpItem>();
  pump.events_ = runtime::AbortOnDrop(runtime::spawn(executor, pump_events(std::move(events), sender)).abort_handle());
  pump.sender_.emplace(std::move(sender));
  pump.items_.emplace(std::move(items));
  return pump;
}

runtime::Beat::Registration EventPump::ticks_while(std::chrono::milliseconds period,
                                                   std::shared_ptr<const std::atomic<bool>> waiting) const {
  return runtime::Beat::join(executor_, period,
                             [waiting = std::move(waiting), queued = tick_queued_, out = *sender_]() mutable {
                               // `waiting` is tested first: setting the flag without queueing a
                               // tick would leave nothing to clear it, and block later ticks.
                               if (waiting->load() && !queued->exchange(true)) out.try_send(PumpItem(Tick{}));
                             });
}

runtime::Task<std::optional<PumpItem>> EventPump::next() {
  std::optional<PumpItem> item = co_await items_->recv();
  if (item && std::holds_alternative<Tick>(*item)) tick_queued_->store(false);
  co_return item;
}

}  // namespace quor::p2p::sync
