/*
 * Brings peers into the sync of a server's documents and reports to the page who is connected.
 * Sync work runs on spawned tasks that open the namespace themselves and hand the peers to
 * start_sync, so callers do not learn of a failure, which is only logged. A round can also be
 * tried again after a randomly spread delay, a limited number of times for each peer.
 */
#include "src/p2p/sync/peers.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "core/public_key.h"
#include "platform/docs/docs.h"
#include "platform/runtime/timeout.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::sync {

namespace {

// Parameters are taken by value because the spawned task outlives the caller's references. A
// namespace that cannot be opened or is not held ends the task quietly.
platform::runtime::Task<void> add_peers(std::shared_ptr<platform::docs::Docs> docs, platform::docs::NamespaceId ns,
                                        std::vector<platform::net::NodeAddr> peers) {
  auto doc = docs->open(ns);
  if (!doc || !*doc) co_return;
  const Status started = co_await (*doc)->start_sync(std::move(peers));
  if (!started)
    logging::warn(kTarget, "could not add peers to a namespace already syncing",
                  {{"namespace_id", ns.to_string()}, {"err", started.error().chain()}});
}

platform::runtime::Task<void> round_later(std::shared_ptr<platform::docs::Docs> docs, platform::docs::NamespaceId ns,
                                          core::crypto::PublicKey peer, std::chrono::milliseconds delay) {
  co_await platform::runtime::sleep(delay);
  // Opened only after the sleep, so a namespace gone by then is noticed here.
  auto doc = docs->open(ns);
  if (!doc || !*doc) co_return;
  std::vector<platform::net::NodeAddr> one(1);
  one[0].node_id = peer;
  const Status started = co_await (*doc)->start_sync(std::move(one));
  if (!started)
    logging::warn(kTarget, "could not try a round again",
                  {{"namespace_id", ns.to_string()}, {"err", started.error().chain()}});
}

}  // namespace

// Counts a try when it is scheduled, not when it fails, and never resets the count: `attempts`
// belongs to the caller. A peer that has left returns before the count is touched, so it uses up
// no try.
void retry_round_later(const Context& ctx, const platform::docs::NamespaceId& ns, const core::crypto::PublicKey& peer,
                       RoundAttempts& attempts) {
  const std::vector<std::string> connected = ctx.state->namespace_peer_ids(ns.to_string());
  if (std::ranges::find(connected, core::public_key_text(peer)) == connected.end()) return;  // it left
  std::uint32_t& tries = attempts[peer];
  if (tries >= kMaxRoundRetries) return;
  ++tries;
  std::uint64_t draw = 0;
  core::crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&draw), sizeof draw));
  const auto spread = static_cast<std::uint64_t>(ctx.timers.round_retry_spread.count());
  // The random part keeps peers from all trying again at the same moment. With a base of 2000 ms
  // and a spread of 500, a draw of 1234 gives 234 and a delay of 2234 ms; the spread itself is
  // never reached. A spread of zero is handled apart, as the remainder by zero is undefined.
  const auto delay = ctx.timers.round_retry_after +
                     std::chrono::milliseconds(spread == 0 ? 0 : static_cast<std::int64_t>(draw % spread));
  platform::runtime::spawn(ctx.executor, round_later(ctx.node().stores().first, ns, peer, delay));
}

void add_server_peers(const Context& ctx, const platform::docs::NamespaceId& ns,
                      const std::vector<platform::net::NodeAddr>& peers) {
  if (peers.empty()) return;
  // A server with a separate content namespace needs the peers in both, as each namespace is
  // synced on its own.
  if (const auto content = ctx.state->content_namespace(ns.to_string())) spawn_add_peers(ctx, *content, peers);
  spawn_add_peers(ctx, ns, peers);
}

void spawn_add_peers(const Context& ctx, const platform::docs::NamespaceId& ns,
                     std::vector<platform::net::NodeAddr> peers) {
  if (peers.empty()) return;
  platform::runtime::spawn(ctx.executor, add_peers(ctx.node().stores().first, ns, std::move(peers)));
}

// Takes no lists from the caller but reads them from the state, so a change must be stored there
// before this is called.
void emit_connectivity(const Context& ctx, std::string_view ns) {
  // Reports of one server come from its task, its host query and the node's
  // beat, on different threads: the lists are read and the report queued
  // under one lock, so the page's last report is of the latest lists.
  static std::mutex reporting;
  // One lock serves all servers and is not recursive: the emit below must not lead back here on
  // the same thread.
  const std::lock_guard lock(reporting);
  const std::vector<std::string> connected = ctx.state->namespace_peer_ids(ns);
  const std::vector<std::string> via_host = ctx.state->host_peer_ids(ns);
  events::emit_peer_connectivity_changed(*ctx.app, ns, connected, via_host);
}

}  // namespace quor::p2p::sync
