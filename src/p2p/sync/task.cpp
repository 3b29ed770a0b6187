#include "src/p2p/sync/task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/public_key.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "platform/docs/docs.h"
#include "platform/runtime/beat.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/p2p/content/follow.h"
#include "src/p2p/content/freshness.h"
#include "src/logging.h"
#include "src/p2p/host/host.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/handler.h"
#include "src/p2p/sync/host_peers.h"
#include "src/p2p/sync/key_repair.h"
#include "src/p2p/sync/messages.h"
#include "src/p2p/sync/peers.h"
#include "src/p2p/sync/pump.h"

namespace quor::p2p::sync {

namespace docs = platform::docs;
namespace runtime = platform::runtime;

namespace {

// The host first, once, ahead of the others: it holds the server while its
// members are away.
Task<void> put_host_first(const Context& ctx, const std::string& ns_text, std::vector<NodeAddr>& peers) {
  const auto binding = ctx.state->server_host(ns_text);
  if (!binding) co_return;
  auto host = co_await host::addr_of(*binding);
  if (!host) co_return;
  std::erase_if(peers, [&](const NodeAddr& p) { return p.node_id == host->node_id; });
  peers.insert(peers.begin(), *std::move(host));
}

std::vector<NodeAddr> by_id(const std::vector<std::string>& ids) {
  std::vector<NodeAddr> out;
  for (const std::string& id : ids)
    if (auto key = core::parse_public_key(id)) out.push_back(NodeAddr{*key, std::nullopt, {}});
  return out;
}

// A server's share of the node's beat: what its tick does that needs nothing
// the task owns, run in the beat's one pass over every server. The task
// itself is woken on the beat only to offer its backlog again, and only while
// entries wait in it.
struct ServerBeat {
  Context ctx;
  NamespaceId ns;
  std::string ns_text;
  // The peers the task was started with, asked again while none is
  // connected.
  std::vector<NodeAddr> first_peers;
  std::shared_ptr<std::atomic<bool>> host_refresh_running;

  void operator()() const {
    emit_connectivity(ctx, ns_text);
    spawn_host_refresh(ctx, ns, host_refresh_running);
    // A round with every connected peer, of both documents: an entry whose
    // push was lost (a peer not yet listening on the conversation, a dropped
    // packet) arrives within a tick instead of at the next start.
    add_server_peers(ctx, ns, by_id(ctx.state->namespace_peer_ids(ns_text)));
    // A join that found nobody (the peer was not on the broadcast yet) is
    // never answered, and a task with no neighbour would neither hear pushes
    // nor start rounds: until one comes up, the first peers are met again.
    if (ctx.state->namespace_peer_count(ns_text) == 0) add_server_peers(ctx, ns, first_peers);
  }
};

struct Loop {
  const Context& ctx;
  const NamespaceId& ns;
  const std::string ns_text;
  PendingBacklog backlog;
  // Read by the beat: whether the tick has entries to offer again.
  std::shared_ptr<std::atomic<bool>> backlog_waiting = std::make_shared<std::atomic<bool>>(false);

  Task<void> on_tick() { co_await retry_pending(ctx, ns, backlog); }

  void note_backlog() { backlog_waiting->store(backlog.hashes() > 0); }

  Task<void> on_event(docs::LiveEvent event) {
    using Kind = docs::LiveEvent::Kind;
    switch (event.kind) {
      case Kind::kInsertLocal: {
        const bool done = co_await handle_entry_as(ctx, ns, event.entry.entry, false);
        // Our own entry can still wait on something another device writes
        // (the server's metadata); it waits like a received one.
        if (!done) co_await keep_pending(ctx, ns, backlog, std::move(event.entry.entry));
        break;
      }
      case Kind::kInsertRemote: {
        bool done = false;
        if (event.content_status == docs::ContentStatus::kComplete)
          done = co_await handle_entry_as(ctx, ns, event.entry.entry, false);
        if (!done) co_await keep_pending(ctx, ns, backlog, std::move(event.entry.entry));
        break;
      }
      case Kind::kContentReady: {
        // Named: g++ 12 frees a range-for temporary at the first suspension.
        std::vector<Entry> ready = backlog.take(event.hash);
        for (Entry& entry : ready) {
          const bool done = co_await handle_entry_as(ctx, ns, entry, false);
          // Content alone may not be enough (the metadata may lag): wait on.
          if (!done) backlog.add(std::move(entry));
        }
        break;
      }
      case Kind::kPendingContentReady:
        co_await retry_pending(ctx, ns, backlog);
        break;
      case Kind::kNeighborUp: {
        const bool first = ctx.state->namespace_peer_count(ns_text) == 0;
        if (ctx.state->add_namespace_peer(ns_text, core::public_key_text(event.peer))) {
          emit_connectivity(ctx, ns_text);
          // The conversation meets the server's peers as the server document does.
          if (const auto content = ctx.state->content_namespace(ns_text))
            spawn_add_peers(ctx, *content, {NodeAddr{event.peer, std::nullopt, {}}});
        }
        if (first) co_await presence::announce_to(*ctx.state, ns_text);
        break;
      }
      case Kind::kNeighborDown:
        if (ctx.state->remove_namespace_peer(ns_text, core::public_key_text(event.peer)))
          emit_connectivity(ctx, ns_text);
        break;
      case Kind::kSyncFinished:
        if (!event.error)
          events::emit_doc_synced(*ctx.app, ns_text, core::public_key_text(event.peer),
                                  core::schema::millis_at(event.started));
        break;
    }
  }
};

// Owns its arguments: the follower may drop the hand-off before it ends.
Task<void> hand_over_content(Context ctx, NamespaceId ns, std::vector<content::Arrival> arrivals) {
  co_await handle_content_entries(ctx, ns, arrivals);
}

Task<void> run_message_sync([[maybe_unused]] state::SyncTaskGuard guard, Context ctx, NamespaceId ns,
                            std::vector<NodeAddr> peers) {
  const std::string ns_text = ns.to_string();
  auto opened = ctx.node().stores().first->open(ns);
  if (!opened) {
    logging::warn(kTarget, "failed to open namespace for sync task",
                  {{"namespace_id", ns_text}, {"err", opened.error().chain()}});
    co_return;
  }
  if (!*opened) {
    logging::warn(kTarget, "namespace not found when starting sync task", {{"namespace_id", ns_text}});
    co_return;
  }
  const docs::Doc doc = **opened;
  auto subscribed = doc.subscribe();
  if (!subscribed) {
    logging::warn(kTarget, "failed to subscribe to namespace events",
                  {{"namespace_id", ns_text}, {"err", subscribed.error().chain()}});
    co_return;
  }
  EventPump pump = spawn_event_pump(ctx.executor, std::move(*subscribed));

  if (peers.empty()) peers = member_peers(*ctx.state, ns);
  // Members dialled by id are found on the relay the server was joined
  // through, which a device without a relay of its own has no other way to.
  if (auto relay = ctx.state->server_relay(ns_text)) co_await ctx.node().endpoint().borrow_relay(*std::move(relay));
  co_await put_host_first(ctx, ns_text, peers);
  std::vector<core::crypto::PublicKey> peer_ids;
  for (const NodeAddr& p : peers) peer_ids.push_back(p.node_id);
  if (!presence::spawn(*ctx.app, ctx.node(), ns_text, peer_ids))
    co_await presence::join(*ctx.state, ns_text, std::move(peer_ids));
  const Status started = co_await doc.start_sync(peers);
  if (!started)
    logging::warn(kTarget, "failed to start namespace sync",
                  {{"namespace_id", ns_text}, {"err", started.error().chain()}});
  content::spawn_follow(ctx.app, ctx.node(), ns, peers,
                        [ctx, ns](std::vector<content::Arrival> arrivals) {
                          return hand_over_content(ctx, ns, std::move(arrivals));
                        });
  spawn_host_follow_up(ctx, ns);

  // Peers are counted afresh from neighbour events: the page first hears of none.
  ctx.state->reset_namespace_peers(ns_text);
  emit_connectivity(ctx, ns_text);
  Loop loop{ctx, ns, ns_text, {}};
  const runtime::Beat::Registration beat = runtime::Beat::join(
      ctx.executor, ctx.timers.tick, ServerBeat{ctx, ns, ns_text, peers, std::make_shared<std::atomic<bool>>(false)});
  const runtime::Beat::Registration retries = pump.ticks_while(ctx.timers.tick, loop.backlog_waiting);
  spawn_first_key_repair(ctx, ns);

  while (std::optional<PumpItem> item = co_await pump.next()) {
    if (std::holds_alternative<Ended>(*item)) co_return;
    if (std::holds_alternative<Tick>(*item)) co_await loop.on_tick();
    else co_await loop.on_event(std::get<docs::LiveEvent>(*std::move(item)));
    loop.note_backlog();
  }
}

}  // namespace

void spawn_message_sync_task(const Context& ctx, const NamespaceId& ns, std::vector<NodeAddr> peers) {
  const std::string key = ns.to_string();
  if (!ctx.state->claim_sync_task(key)) {
    add_server_peers(ctx, ns, peers);
    return;
  }
  auto task = runtime::spawn(ctx.executor, run_message_sync(ctx.state->sync_task_guard(key), ctx, ns, std::move(peers)));
  ctx.state->register_sync_task(key, task.abort_handle());
}

std::vector<NodeAddr> member_peers(const state::AppState& state, const NamespaceId& ns) {
  std::vector<NodeAddr> out;
  auto doc = state.node().stores().first->open(ns);
  if (!doc || !*doc) return out;
  auto stream = (*doc)->query(docs::Query::key_prefix(as_bytes("member/")));
  if (!stream) return out;
  const core::crypto::PublicKey& self = state.node().node_id();
  while (auto item = stream->next()) {
    if (!*item) break;
    const core::crypto::PublicKey& author = (*item)->entry.author.bytes();
    if (author == self || !core::crypto::is_valid_point(author)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const NodeAddr& p) { return p.node_id == author; })) continue;
    out.push_back(NodeAddr{author, std::nullopt, {}});
  }
  return out;
}

Task<void> retry_pending(const Context& ctx, const NamespaceId& ns, PendingBacklog& backlog) {
  // Named: g++ 12 frees a range-for temporary at the first suspension.
  auto waiting = backlog.take_all();
  for (auto& [hash, entries] : waiting) {
    for (Entry& entry : entries) {
      const bool done = co_await handle_entry_as(ctx, ns, entry, false);
      if (!done) backlog.add(std::move(entry));
    }
  }
}

Task<void> keep_pending(const Context& ctx, const NamespaceId& ns, PendingBacklog& backlog, Entry entry) {
  if (backlog.full()) {
    co_await retry_pending(ctx, ns, backlog);
    if (backlog.full()) {
      logging::warn(kTarget, "pending-content backlog full, dropping entry (recoverable on next load)",
                    {{"namespace_id", ns.to_string()}});
      co_return;
    }
  }
  backlog.add(std::move(entry));
}

Task<void> handle_content_entries(const Context& ctx, const NamespaceId& ns,
                                  std::span<const content::Arrival> arrivals) {
  const std::uint64_t now = core::schema::now_millis();
  // A message that may join a run: one that is not empty.
  auto message_of = [&](const content::Arrival& a) -> std::optional<ArrivedMessage> {
    if (a.entry.entry.is_empty()) return std::nullopt;
    auto key = core::schema::parse_message_key(a.entry.entry.key);
    if (!key) return std::nullopt;
    return ArrivedMessage{&a.entry.entry, *std::move(key), content::is_backfill(a.entry.entry, now),
                          a.body ? &*a.body : nullptr};
  };
  std::vector<ArrivedMessage> run;
  for (const content::Arrival& arrival : arrivals) {
    std::optional<ArrivedMessage> message = message_of(arrival);
    if (!run.empty() && (!message || message->key.channel != run.front().key.channel)) {
      co_await handle_messages(ctx, ns, run);
      run.clear();
    }
    if (message) {
      run.push_back(*std::move(message));
    } else {
      co_await handle_entry_as(ctx, ns, arrival.entry.entry, content::is_backfill(arrival.entry.entry, now));
    }
  }
  co_await handle_messages(ctx, ns, run);
}

}  // namespace quor::p2p::sync
