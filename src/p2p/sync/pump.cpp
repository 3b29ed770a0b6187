#include "src/p2p/sync/pump.h"

#include <utility>

namespace quor::p2p::sync {

namespace docs = platform::docs;
namespace runtime = platform::runtime;

namespace {

runtime::Task<void> pump_events(runtime::Receiver<docs::LiveEvent> events, runtime::Sender<PumpItem> out) {
  while (std::optional<docs::LiveEvent> event = co_await events.recv())
    if (out.try_send(PumpItem(*std::move(event)))) co_return;  // the owner is gone
  out.try_send(PumpItem(Ended{}));
}

// Queues a tick unless one waits already; false once the owner is gone.
bool offer_tick(std::atomic<bool>& queued, runtime::Sender<PumpItem>& out) {
  if (queued.exchange(true)) return true;
  return !out.try_send(PumpItem(Tick{}));
}

runtime::Task<void> pump_ticks(runtime::Interval ticks, std::shared_ptr<std::atomic<bool>> queued,
                               runtime::Sender<PumpItem> out) {
  for (;;) {
    co_await ticks.tick();
    if (!offer_tick(*queued, out)) co_return;
  }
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

void EventPump::start_ticks(runtime::Interval ticks) {
  ticks_ = runtime::AbortOnDrop(
      runtime::spawn(executor_, pump_ticks(std::move(ticks), tick_queued_, *sender_)).abort_handle());
}

std::function<void()> EventPump::ticker() const {
  return [queued = tick_queued_, out = *sender_]() mutable { offer_tick(*queued, out); };
}

runtime::Task<std::optional<PumpItem>> EventPump::next() {
  std::optional<PumpItem> item = co_await items_->recv();
  if (item && std::holds_alternative<Tick>(*item)) tick_queued_->store(false);
  co_return item;
}

}  // namespace quor::p2p::sync
