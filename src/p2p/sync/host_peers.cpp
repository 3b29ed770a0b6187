#include "src/p2p/sync/host_peers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/peers.h"
#include "src/p2p/sync/server_view.h"

namespace quor::p2p::sync {

namespace runtime = platform::runtime;
using platform::docs::NamespaceId;

namespace {

runtime::Task<void> follow_up_host(Context ctx, NamespaceId ns) {
  co_await runtime::sleep(ctx.timers.host_follow_up);
  const bool changed = co_await host::adopt(ctx, ns);
  if (changed) {
    co_await refresh_server_view(ctx, ns);
  } else if (const auto binding = ctx.state->server_host(ns.to_string())) {
    // Every start checks in once, whether or not the binding moved meanwhile.
    co_await host::check_in(ctx, ns, *binding);
  }
  co_await refresh_host_peers(ctx, ns);
}

runtime::Task<void> refresh_then_clear(Context ctx, NamespaceId ns, std::shared_ptr<std::atomic<bool>> running) {
  co_await refresh_host_peers(ctx, ns);
  running->store(false);
}

}  // namespace

void spawn_host_follow_up(const Context& ctx, const NamespaceId& ns) {
  runtime::spawn(ctx.executor, follow_up_host(ctx, ns));
}

runtime::Task<void> refresh_host_peers(const Context& ctx, const NamespaceId& ns) {
  const std::string ns_text = ns.to_string();
  auto peers = co_await host::reached_devices(*ctx.state, ns);
  if (ctx.state->set_host_peers(ns_text, std::move(peers).value_or(std::vector<std::string>())))
    emit_connectivity(ctx, ns_text);
}

void spawn_host_refresh(const Context& ctx, const NamespaceId& ns, std::shared_ptr<std::atomic<bool>> running) {
  // A server without a host has nobody to ask and, once its recorded host
  // peers are cleared, nothing to change: most servers, on every tick.
  const std::string ns_text = ns.to_string();
  if (!ctx.state->server_host(ns_text) && ctx.state->host_peer_ids(ns_text).empty()) return;
  if (running->exchange(true)) return;
  runtime::spawn(ctx.executor, refresh_then_clear(ctx, ns, std::move(running)));
}

}  // namespace quor::p2p::sync
