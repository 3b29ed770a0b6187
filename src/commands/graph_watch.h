// Keeps the connection graph current in the windows that show it without
// their asking again: for a while after a window reads the graph, it is sent
// the graph each time it changes. A page's read is a round trip through the
// engine's processes that costs far more than comparing the graph here, and
// a page polling every few seconds found it unchanged nearly every time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::diagnostics {

// The event that carries a changed graph: {"graph": the graph record}, or
// {"error": text} once it can no longer be read.
inline constexpr const char* kGraphChanged = "connection-graph-changed";
// How long after its last read a window is sent each change. The page reads
// again once a minute while it shows the graph, well within this.
inline constexpr std::chrono::seconds kGraphKept{90};
// How often the graph is compared while a window is kept: the page's own
// polling period, so a change shows no later than a read would have shown it.
inline constexpr std::chrono::milliseconds kGraphBeat{4000};

// Which window holds which graph, and until when it is kept current.
class GraphWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes that `window` was answered with `payload` (the event's form of the
  // graph) at `now`. True when no beat runs, so the caller starts one.
  bool read(const std::string& window, std::string payload, Clock::time_point now);

  struct Beat {
    std::vector<std::string> send_to;  // the kept windows whose copy differs
    bool done = false;                 // no window is kept: the beat ends
  };
  // The graph as it is now: who is sent it. Windows whose time ran out are
  // forgotten, and so is every window sent a failure, as its page reads for
  // itself again until a read succeeds.
  Beat beat(const std::string& payload, bool failed, Clock::time_point now);

 private:
  struct Kept {
    std::string payload;
    Clock::time_point until;
  };
  std::mutex mutex_;
  std::map<std::string, Kept> kept_;
  bool beating_ = false;
};

// The event's payload of a graph read that succeeded.
std::string graph_payload(const std::string& graph_json);

// Keeps `window`, just answered with `graph_json`, current from now on,
// starting the beat on the application's run time when none runs.
void keep_current(platform::shell::Shell& shell, std::shared_ptr<p2p::state::AppState> state,
                  const std::string& window, const std::string& graph_json);

}  // namespace quor::commands::diagnostics
