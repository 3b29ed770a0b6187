/*
 * Accepts connections in one loop task and runs a further task per connection for the handler
 * whose identifier matches. The builder fills a State that the Router, the loop and the serving
 * tasks share, so those tasks can go on after the Router object is gone. `mu` guards what changes
 * once the loop runs: the shut flag, the loop's handle and the record of serving tasks. Shutdown
 * keeps a fixed order: end the loop, abort the serving tasks, then call the handlers.
 */
#include "platform/net/router.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/runtime/notify.h"
#include "platform/runtime/select.h"
#include "platform/runtime/spawn.h"

namespace quor::platform::net {

struct Router::State {
  Endpoint endpoint;
  std::vector<std::pair<std::string, std::shared_ptr<ProtocolHandler>>> handlers;
  runtime::Notify stop;
  std::mutex mu;
  std::optional<runtime::JoinHandle<void>> task;  // taken once by shutdown
  // Keyed by stable_id; an entry stays until serve erases it at its end or shutdown takes the
  // whole map.
  std::unordered_map<std::uint64_t, runtime::AbortHandle> serving;
  // Connections whose task ended before the loop recorded it: a spawn may
  // run the task at once, on the loop's own thread.
  std::unordered_set<std::uint64_t> ended_early;
  bool shut = false;
};

namespace {

runtime::Task<void> serve(std::shared_ptr<Router::State> state, std::shared_ptr<ProtocolHandler> handler,
                          Connection connection) {
  auto id = connection.stable_id();
  (void)co_await handler->accept(std::move(connection));
  std::lock_guard lock(state->mu);
  // The task's end and the loop's record can come in either order. If connection 7 ends first,
  // erase finds nothing and 7 goes into ended_early; the loop then removes it there and records no
  // handle, so `serving` keeps no stale entry.
  if (state->serving.erase(id) == 0) state->ended_early.insert(id);
}

}  // namespace

Router::Builder& Router::Builder::accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler) {
  for (auto& [name, h] : handlers_) {
    if (name == alpn) {
      h = std::move(handler);
      return *this;
    }
  }
  handlers_.emplace_back(std::move(alpn), std::move(handler));
  return *this;
}

Router Router::Builder::spawn() {
  auto state = std::make_shared<State>();
  state->endpoint = endpoint_;
  state->handlers = handlers_;
  std::vector<std::string> alpns;
  for (const auto& [name, h] : handlers_) alpns.push_back(name);
  endpoint_.set_alpns(alpns);
  // Takes the state as a parameter, not a capture: parameters live in the coroutine frame, while
  // captures would die with the lambda when this function returns.
  auto loop = [](std::shared_ptr<State> state) -> runtime::Task<void> {
    auto ex = co_await runtime::current_executor();
    for (;;) {
      auto next = co_await runtime::select(state->endpoint.accept(), state->stop.notified());
      if (next.index() == 1) co_return;
      auto& incoming = std::get<0>(next);
      if (!incoming) co_return;  // the endpoint closed
      auto connection = std::move(incoming->connection);
      std::shared_ptr<ProtocolHandler> handler;
      for (const auto& [name, h] : state->handlers) {
        if (name == connection.alpn()) handler = h;
      }
      if (!handler) {
        connection.close(0, "unknown protocol");
        continue;
      }
      auto id = connection.stable_id();
      // Not under the lock: the task may run right here and take it.
      auto task = runtime::spawn(ex, serve(state, handler, std::move(connection)));
      std::lock_guard lock(state->mu);
      if (state->ended_early.erase(id) == 0) state->serving[id] = task.abort_handle();
    }
  };
  state->task = runtime::spawn(endpoint_.executor(), loop(state));
  return Router(state);
}

const Endpoint& Router::endpoint() const { return state_->endpoint; }

std::vector<std::string> Router::alpns() const {
  std::vector<std::string> out;
  for (const auto& [name, h] : state_->handlers) out.push_back(name);
  return out;
}

runtime::Task<Status> Router::shutdown() const {
  auto state = state_;
  std::optional<runtime::JoinHandle<void>> task;
  {
    std::lock_guard lock(state->mu);
    // The swap gives the handle to one caller only; a later or concurrent call finds none and
    // returns at once.
    task.swap(state->task);
    state->shut = true;
  }
  if (!task) co_return ok();
  state->endpoint.set_alpns({});
  // Closed, not notified: a wake-up taken by a select branch that lost to an
  // incoming connection would be gone, and the loop would never stop.
  state->stop.close();
  // With the loop ended nothing more is added to `serving`, so the swap below catches each task
  // still recorded.
  auto ended = co_await task->join();
  if (!ended) co_return fail(ended.error());
  std::unordered_map<std::uint64_t, runtime::AbortHandle> serving;
  {
    std::lock_guard lock(state->mu);
    serving.swap(state->serving);
  }
  for (auto& [id, h] : serving) h.abort();
  for (auto& [name, h] : state->handlers) co_await h->shutdown();
  co_return ok();
}

bool Router::is_shutdown() const {
  std::lock_guard lock(state_->mu);
  return state_->shut;
}

}  // namespace quor::platform::net
