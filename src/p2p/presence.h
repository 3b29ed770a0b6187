// Presence: one broadcast topic per server (and per direct call) on which
// every device repeats a signed claim of its status and call, and the task
// that keeps the application state's map of who is online from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/claim.h"
#include "core/crypto.h"
#include "core/schema.h"
#include "platform/runtime/task.h"
#include "src/p2p/state/presence.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::presence {

using namespace std::chrono_literals;

inline constexpr std::string_view kTarget = "quor::p2p::presence";

// The task's clocks; tests shorten the periods and move the time.
struct Timers {
  // Between two announcements; two may be lost before a device is dropped.
  std::chrono::milliseconds heartbeat = 30s;
  // Between two expiries of the namespace's stale claims.
  std::chrono::milliseconds check = 5s;
  // Bounds on one broadcast and on one hand-over of peers.
  std::chrono::milliseconds broadcast = 3s;
  std::chrono::milliseconds join = 3s;
  // How long a stored claim counts after it arrived; a device that falls
  // silent is dropped by the first check past it.
  std::chrono::milliseconds fresh = state::kPresenceFresh;
  // Milliseconds since the epoch: what claims are issued, checked and
  // stored by.
  std::function<std::uint64_t()> now = core::schema::now_millis;
};

// Starts the namespace's presence task with `peers` as first contacts;
// false (and nothing changes) when one already runs.
bool spawn(platform::shell::Shell& app, const P2pNode& node, std::string_view ns,
           std::vector<core::crypto::PublicKey> peers, Timers timers = {});

// Broadcasts this device's claim on the namespace's topic; nothing when no
// task has subscribed there. Problems are logged, never returned. (The
// forms without timers are plain calls, so no awaiting caller holds a
// temporary of them, which g++ 12 can destroy twice.)
platform::runtime::Task<void> announce_to(state::AppState& state, std::string_view ns);
platform::runtime::Task<void> announce_to(state::AppState& state, std::string_view ns, Timers timers);
// announce_to for every server record in turn.
platform::runtime::Task<void> announce_everywhere(state::AppState& state);
// Hands more peers to the namespace's running topic.
platform::runtime::Task<void> join(state::AppState& state, std::string_view ns,
                                   std::vector<core::crypto::PublicKey> peers);
platform::runtime::Task<void> join(state::AppState& state, std::string_view ns,
                                   std::vector<core::crypto::PublicKey> peers, Timers timers);
// join in the background; false when the namespace has no topic yet.
bool join_soon(state::AppState& state, std::string_view ns, std::vector<core::crypto::PublicKey> peers);

// This device's signed claim for the namespace.
core::claim::Claim claim(const state::AppState& state, std::string_view ns, std::uint64_t issued_at);

// What taking one topic message in did.
struct Received {
  bool changed = false;   // what is shown of its device changed
  bool newcomer = false;  // its device had no entry in this namespace
  friend bool operator==(const Received&, const Received&) = default;
};
// The checks on one message, cheapest first, then the store; a message that
// fails one is logged and changes nothing.
platform::runtime::Task<Received> receive(state::AppState& state, std::string_view ns, ByteView content,
                                          std::uint64_t now, std::chrono::milliseconds fresh = state::kPresenceFresh);

}  // namespace quor::p2p::presence
