// The one live event stream per Standard instance this account still needs:
// a task that signs in, reads the instance's events from where the cache
// stopped, keeps the connection alive with pings and reconnects after
// growing pauses until nothing ties us to the instance any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::standard {
class Standard;
}

namespace quor::standard::stream {

inline constexpr std::chrono::seconds kPingEvery{25};
// A connection with nothing heard for this long is given up at a ping tick.
inline constexpr std::chrono::seconds kQuietAfter{60};
inline constexpr std::chrono::seconds kFirstPause{1};
inline constexpr std::chrono::seconds kLongestPause{60};

// How often a connection is pinged and how much silence it bears: the
// constants above, shorter where a test cannot wait a minute.
struct Timing {
  std::chrono::milliseconds ping_every = kPingEvery;
  std::chrono::milliseconds quiet_after = kQuietAfter;
};

// "wss://" for an "https://" instance, "ws://" for "http://" (letter case
// counts), then the rest, "/v1/stream" and "?since=N" when the cache has read
// up to N.
Result<std::string> address(std::string_view instance, std::optional<std::uint64_t> since);

// The pause after one of `pause`: twice as long, never above a minute.
std::chrono::seconds next_pause(std::chrono::seconds pause);

// Whether a server record not marked removed or a friend record names the
// instance, byte for byte, or a friend request on it is under way.
bool wanted(const Standard& standard, std::string_view instance);

// Starts the instance's task on `executor` unless one is running already.
void ensure(const platform::runtime::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state,
            std::string_view instance);
// ensure() for every instance the registry names that is still wanted.
void ensure_all(const platform::runtime::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state);
// Stops the instance's task when the instance is no longer wanted.
void stop_if_idle(Standard& standard, std::string_view instance);

// The tasks by instance, held by the Standard state.
class Streams {
 public:
  Streams();
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // Whether the instance's task is running.
  bool running(std::string_view instance) const;
  // For connections opened from now on.
  void use_timing(Timing timing);
  Timing timing() const;

 private:
  friend void ensure(const platform::runtime::Executor&, const std::shared_ptr<p2p::state::AppState>&,
                     std::string_view);
  friend void stop_if_idle(Standard&, std::string_view);
  struct Tasks;
  std::unique_ptr<Tasks> tasks_;
};

}  // namespace quor::standard::stream
