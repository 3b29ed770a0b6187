#include "src/p2p/sync/host_peers.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/host.h"
#include "src/p2p/state.h"
#include "src/p2p/sync/peers.h"
#include "src/p2p/sync/server_view.h"

namespace quor::p2p::sync {

namespace runtime = platform::runtime;
using platform::docs::NamespaceId;

namespace {

runtime::Task<std::vector<std::string>> ask_host_peers(const Context& ctx, const std::string& ns_text) {
  const auto binding = ctx.state->server_host(ns_text);
  if (!binding) co_return std::vector<std::string>();
  auto address = co_await host::addr_of(*binding);
  if (!address) co_return std::vector<std::string>();
  auto answer = co_await host::ask(*ctx.state, core::host::request::Status{ns_text, ctx.state->device_cert()},
                                   *std::move(address));
  if (!answer) co_return std::vector<std::string>();
  const auto* status = std::get_if<core::host::response::Status>(&*answer);
  if (!status || !status->held) co_return std::vector<std::string>();
  std::vector<std::string> peers = status->devices;
  std::erase(peers, ctx.state->device_id());
  co_return peers;
}

runtime::Task<void> follow_up_host(Context ctx, NamespaceId ns) {
  co_await runtime::sleep(ctx.timers.host_follow_up);
  const bool changed = co_await host::adopt(*ctx.app, ns);
  if (changed) {
    co_await refresh_server_view(ctx, ns);
  } else if (const auto binding = ctx.state->server_host(ns.to_string())) {
    host::check_in(*ctx.app, ns, *binding);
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
  std::vector<std::string> peers = co_await ask_host_peers(ctx, ns_text);
  if (ctx.state->set_host_peers(ns_text, std::move(peers))) emit_connectivity(ctx, ns_text);
}

void spawn_host_refresh(const Context& ctx, const NamespaceId& ns, std::shared_ptr<std::atomic<bool>> running) {
  if (running->exchange(true)) return;
  runtime::spawn(ctx.executor, refresh_then_clear(ctx, ns, std::move(running)));
}

}  // namespace quor::p2p::sync
