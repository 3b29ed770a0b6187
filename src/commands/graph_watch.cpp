/*
 * Sends windows a fresh connection graph when it differs from the copy they hold. A window's read
 * records its copy and a deadline in the shared GraphWatch, and starts the beat task if none runs.
 * The task then reads the graph at each tick, asks the watch who needs it, and emits to those
 * windows. It ends when no window is kept, and a later read starts another.
 */
#include "src/commands/graph_watch.h"

#include "formats/json/record.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/shell.h"
#include "src/commands/diagnostics.h"
#include "src/commands/reply.h"
#include "src/lib.h"

namespace quor::commands::diagnostics {
namespace {

namespace runtime = platform::runtime;
using platform::shell::Shell;

std::shared_ptr<GraphWatch> watch_of(Shell& shell) {
  if (auto watch = shell.state().get<GraphWatch>()) return watch;
  shell.state().manage(std::make_shared<GraphWatch>());  // the first one registered wins
  return shell.state().get<GraphWatch>();
}

std::string error_payload(const std::string& text) { return R"({"error":)" + formats::json::write(text) + "}"; }

runtime::Task<void> run_beat(std::shared_ptr<Shell> shell, std::shared_ptr<p2p::state::AppState> state,
                             std::shared_ptr<GraphWatch> watch) {
  // Shared instants: the beat wakes the process with the other loops of
  // its period, not at a time of its own.
  runtime::Interval ticks(kGraphBeat, runtime::Phase::kShared);
  co_await ticks.tick();  // the immediate one: the read that started the beat has the graph
  for (;;) {
    co_await ticks.tick();
    auto graph = connection_graph(*state);
    const std::string payload =
        graph ? graph_payload(reply::connection_graph(*graph)) : error_payload(graph.error().message());
    // The watch's lock is released before anything is emitted. The windows are sent to before the
    // done check, so a failure that ends the beat still reaches them.
    auto beat = watch->beat(payload, !graph, GraphWatch::Clock::now());
    for (const auto& window : beat.send_to) shell->emit_to(window, kGraphChanged, payload);
    if (beat.done) co_return;
  }
}

}  // namespace

bool GraphWatch::read(const std::string& window, std::string payload, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A repeated read replaces the copy and renews the deadline: read at 0 s, a window is kept until
  // 90 s, and a read at 60 s moves that to 150 s.
  kept_[window] = {std::move(payload), now + kGraphKept};
  if (beating_) return false;
  beating_ = true;
  return true;
}

GraphWatch::Beat GraphWatch::beat(const std::string& payload, bool failed, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Beat out;
  for (auto it = kept_.begin(); it != kept_.end();) {
    // The deadline itself counts as expired, and an expired window is dropped without a last send.
    if (it->second.until <= now) {
      it = kept_.erase(it);
      continue;
    }
    if (it->second.payload != payload) {
      out.send_to.push_back(it->first);
      it->second.payload = payload;
    }
    // A failure empties the map, so the beat also reports itself done.
    it = failed ? kept_.erase(it) : std::next(it);
  }
  out.done = kept_.empty();
  // Cleared under the same lock that found the map empty. Otherwise a read in between could be
  // told a beat runs just as it stops, and its window would get no updates.
  if (out.done) beating_ = false;
  return out;
}

// Copies are compared as text, so both the read and the beat wrap their graph here.
std::string graph_payload(const std::string& graph_json) { return R"({"graph":)" + graph_json + "}"; }

void keep_current(Shell& shell, std::shared_ptr<p2p::state::AppState> state, const std::string& window,
                  const std::string& graph_json) {
  auto watch = watch_of(shell);
  if (!watch->read(window, graph_payload(graph_json), GraphWatch::Clock::now())) return;
  runtime::spawn(run::runtime().executor(), run_beat(shell.shared_from_this(), std::move(state), std::move(watch)));
}

}  // namespace quor::commands::diagnostics
