// What every piece of document sync works with: the shell that carries
// events to the page, the application state (and through it the node), the
// executor background tasks run on, the timers, which tests shorten, and the
// services of later subsystems.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p {
class P2pNode;
class Neighbours;
std::shared_ptr<const Neighbours> standard_neighbours();
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::sync {

using namespace std::chrono_literals;

class Standings;
std::shared_ptr<Standings> fresh_standings();

// Target of every warning of server-document sync.
inline constexpr std::string_view kTarget = "quor::p2p::sync";

struct Timers {
  // Connectivity report, backlog retry and host query of each server.
  std::chrono::milliseconds tick = 15s;
  // After a server's sync starts: take up its host.
  std::chrono::milliseconds host_follow_up = 2s;
  // After a server's sync starts: issue the channel keys members lack.
  std::chrono::milliseconds first_key_repair = 20s;
  // Requests for a repair within this window are served by one.
  std::chrono::milliseconds key_repair_debounce = 3s;
  // Backlog retry of each direct-message half.
  std::chrono::milliseconds dm_tick = 30s;
  // How often a card task reads its card again while an entry's content is
  // late; content-ready events do it at once, so little waits on this.
  std::chrono::milliseconds card_tick = 30s;
  // A failed round is tried again after this plus a random part of the
  // spread, so the peers of one failure do not all come back at once.
  std::chrono::milliseconds round_retry_after = 300ms;
  std::chrono::milliseconds round_retry_spread = 1200ms;
  // Between tries to hand a call's devices to a presence topic that is
  // still starting.
  std::chrono::milliseconds presence_retry = 200ms;
};

struct Context {
  // The application's own: the state registered with `app`, default timers.
  // None before the state is registered.
  static std::optional<Context> of(platform::shell::Shell& app, platform::runtime::Executor executor);

  std::shared_ptr<platform::shell::Shell> app;
  std::shared_ptr<state::AppState> state;
  platform::runtime::Executor executor;
  Timers timers;
  // Later subsystems' services, by their own names.
  std::shared_ptr<const Neighbours> neighbours = standard_neighbours();
  // What received messages are judged by, kept per channel; shared by the
  // copies of one context.
  std::shared_ptr<Standings> standings = fresh_standings();

  const P2pNode& node() const;
};

}  // namespace quor::p2p::sync
