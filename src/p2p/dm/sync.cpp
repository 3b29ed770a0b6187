/*
 * Keeps the halves of a conversation syncing and turns what arrives into events for the page.
 * Adopting a conversation spawns one task for each half it can open, and the state's claim on the
 * half's id keeps a second from starting. A task takes items from its pump one at a time and
 * passes them to its HalfTask, so the backlog and retry counts need no lock. An entry is either
 * announced or, while its content is missing, kept in the backlog until a content event or a tick
 * tries it again.
 */
#include "src/p2p/dm/sync.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <variant>

#include "core/public_key.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "platform/runtime/beat.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/dm/log_target.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/pump.h"

namespace quor::p2p::dm {

namespace docs = platform::docs;
namespace runtime = platform::runtime;
namespace schema = core::schema;

namespace {


// The guard sits in the coroutine's frame, so it lasts as long as the task and goes at whichever
// return ends it.
Task<void> run_dm_sync([[maybe_unused]] state::SyncTaskGuard guard, sync::Context ctx, NamespaceId half,
                       std::vector<NodeAddr> peers, std::string account) {
  const std::string key = half.to_string();
  auto opened = ctx.node().stores().first->open(half);
  if (!opened || !*opened) {
    logging::warn(kTarget, "no conversation to sync",
                  {{"namespace_id", key}, {"other", opened ? "nothing found" : opened.error().chain()}});
    co_return;
  }
  const docs::Doc doc = **opened;
  // Subscribing comes before start_sync, so that events from the first exchange are not missed.
  auto subscribed = doc.subscribe();
  if (!subscribed) {
    logging::warn(kTarget, "could not subscribe to a conversation",
                  {{"namespace_id", key}, {"err", subscribed.error().chain()}});
    co_return;
  }
  sync::EventPump pump = sync::spawn_event_pump(ctx.executor, std::move(*subscribed));
  const Status started = co_await doc.start_sync(std::move(peers));
  // A failed start is only logged: the loop below still serves local writes and whatever else the
  // subscription brings.
  if (!started)
    logging::warn(kTarget, "could not start syncing a conversation",
                  {{"namespace_id", key}, {"err", started.error().chain()}});
  // Peers are counted afresh from neighbour events.
  ctx.state->reset_namespace_peers(key);
  HalfTask task(ctx, half, std::move(account));
  // On the node's beat, and only while entries wait: the first retry is
  // about one period away.
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  const runtime::Beat::Registration retries = pump.ticks_while(ctx.timers.dm_tick, waiting);
  while (std::optional<sync::PumpItem> item = co_await pump.next()) {
    if (std::holds_alternative<sync::Ended>(*item)) co_return;
    if (std::holds_alternative<sync::Tick>(*item)) co_await task.retry_pending();
    else co_await task.on_event(std::get<docs::LiveEvent>(*std::move(item)));
    // Recomputed after each item, so ticks begin once an entry is kept and stop when the backlog
    // is empty.
    waiting->store(task.backlog().hashes() > 0);
  }
}

}  // namespace

Task<void> open_half(const sync::Context& ctx, std::vector<NodeAddr> peers, std::string account) {
  auto half = own_half(*ctx.state, account);
  if (!half) {
    logging::warn(kTarget, "could not open your half of a conversation",
                  {{"account", account}, {"err", half.error().chain()}});
    co_return;
  }
  spawn_dm_sync_task(ctx, half->id(), std::move(peers), std::move(account));
}

Task<void> adopt_half(const sync::Context& ctx, std::string account) {
  const std::vector<NodeAddr> peers = conversation_peers(*ctx.state, account);
  // Passes a copy of the peers, as the list is needed again for the friend's half. A failure to
  // open our half is logged there and does not stop theirs from being taken up.
  co_await open_half(ctx, peers, account);
  const auto record = ctx.state->friend_record(account);
  if (record && record->dm_ticket) {
    auto theirs = ctx.neighbours->import_ticket(ctx.node(), *record->dm_ticket);
    if (!theirs) {
      logging::warn(kTarget, "could not take up their half of a conversation",
                    {{"account", account}, {"err", theirs.error().chain()}});
    } else {
      // The ticket's addresses first: they are fresh and carry more than an id.
      std::vector<NodeAddr> their_peers = theirs->peers;
      // A ticket with A and B and known peers B and C give A, B, C, with B's address taken from
      // the ticket.
      for (const NodeAddr& p : peers)
        if (std::ranges::none_of(their_peers, [&](const NodeAddr& t) { return t.node_id == p.node_id; }))
          their_peers.push_back(p);
      spawn_dm_sync_task(ctx, theirs->doc.id(), std::move(their_peers), account);
    }
  }
  // Reached even when the ticket could not be imported, because the call namespace follows from
  // the friend's record and not from an open document.
  co_await join_call_presence(ctx, account);
}

void spawn_dm_sync_task(const sync::Context& ctx, const NamespaceId& half, std::vector<NodeAddr> peers,
                        std::string account) {
  const std::string key = half.to_string();
  // The claim comes before the spawn, so two callers for the same half cannot both start a task;
  // the later one only adds its peers.
  if (!ctx.state->claim_sync_task(key)) {
    sync::spawn_add_peers(ctx, half, std::move(peers));
    return;
  }
  auto task = runtime::spawn(ctx.executor, run_dm_sync(ctx.state->sync_task_guard(key), ctx, half, std::move(peers),
                                                       std::move(account)));
  ctx.state->register_sync_task(key, task.abort_handle());
}

// True means the entry needs no further handling as a message, even when nothing was emitted.
// There are two forms of deletion: a redaction key with content, and a message key whose entry has
// become empty.
bool announce_deletion(const sync::Context& ctx, std::string_view account, const Entry& entry) {
  if (auto deleted = schema::parse_redaction_key(entry.key)) {
    // An empty redaction is a deletion taken back: no event goes out, but the entry is still dealt
    // with.
    if (!entry.is_empty()) events::emit_dm_message_deleted(*ctx.app, account, *deleted);
    return true;
  }
  if (!entry.is_empty()) return false;
  const auto message = schema::parse_message_key(entry.key);
  if (!message) return false;
  events::emit_dm_message_deleted(*ctx.app, account, message->message_id);
  return true;
}

// False has one meaning, that the content could not be read yet, and callers then put the entry in
// the backlog. Every other outcome is true, including entries that are skipped, so nothing waits
// there that a retry cannot help.
Task<bool> announce_entry(const sync::Context& ctx, const NamespaceId& half, std::string_view account,
                          const Entry& entry) {
  if (schema::parse_reaction_key(entry.key)) {
    // Added or taken back alike: the page reads the reactions again.
    events::emit_dm_reactions_changed(*ctx.app, account);
    co_return true;
  }
  // Must precede the content read below: an emptied message has no envelope to show and has to go
  // out as a deletion.
  if (announce_deletion(ctx, account, entry)) co_return true;
  const auto key = schema::parse_message_key(entry.key);
  if (!key) co_return true;
  // Looked up at each try, not once on arrival: a message may wait in the backlog while its
  // deletion comes in, and must not appear afterwards.
  if (redacted_ids(*ctx.node().stores().first, half).contains(key->message_id)) co_return true;
  auto bytes = co_await ctx.node().stores().second->async_read(entry.content_hash);
  if (!bytes) co_return false;
  auto envelope = formats::json::read<schema::MessageEnvelope>(ByteView(*bytes));
  if (!envelope) {
    logging::warn(kTarget, "a message arrived in a shape this version cannot read");
    co_return true;  // it will not read better later
  }
  events::emit_direct_message(*ctx.app, account, message_of(*key, entry, *std::move(envelope)));
  co_return true;
}

Task<void> refresh_friend(const sync::Context& ctx, std::string_view account) {
  const auto record = ctx.state->friend_record(account);
  // The friend may have been removed while the task was running; then there is nothing to refresh.
  if (!record) co_return;
  const auto view = co_await ctx.neighbours->read_friend(*ctx.state, *record);
  if (view) events::emit_friend_updated(*ctx.app, *view);
}

HalfTask::HalfTask(sync::Context ctx, NamespaceId half, std::string account)
    : ctx_(std::move(ctx)), half_(half), key_(half.to_string()), account_(std::move(account)) {}

// When full, the newcomer is dropped and the entries already waiting stay. The bound is checked
// only here; entries coming back from a failed try are added directly.
void HalfTask::keep(Entry entry) {
  if (backlog_.full()) {
    logging::warn(kTarget, "pending-content backlog full, dropping a message (recoverable on the next read)",
                  {{"namespace_id", key_}});
    return;
  }
  backlog_.add(std::move(entry));
}

// Empties the backlog before trying, so entries put back do not disturb the loop and each is tried
// once per round.
Task<void> HalfTask::retry_pending() {
  // Named: g++ 12 frees a range-for temporary at the first suspension.
  auto waiting = backlog_.take_all();
  for (auto& [hash, entries] : waiting) {
    for (Entry& entry : entries) {
      const bool done = co_await announce_entry(ctx_, half_, account_, entry);
      // Back where it was: it left the backlog only for this try.
      if (!done) backlog_.add(std::move(entry));
    }
  }
}

Task<void> HalfTask::on_event(docs::LiveEvent event) {
  using Kind = docs::LiveEvent::Kind;
  switch (event.kind) {
    case Kind::kInsertLocal:
      // What this device writes it already shows; only deletions are told,
      // so other windows drop the message too.
      announce_deletion(ctx_, account_, event.entry.entry);
      break;
    case Kind::kInsertRemote: {
      bool done = false;
      // Without complete content no announcement is tried, so reactions and deletions wait in the
      // backlog just as messages do.
      if (event.content_status == docs::ContentStatus::kComplete)
        done = co_await announce_entry(ctx_, half_, account_, event.entry.entry);
      if (!done) keep(std::move(event.entry.entry));
      break;
    }
    case Kind::kContentReady: {
      // Entries with the same content share a hash, so one event can release several.
      std::vector<Entry> ready = backlog_.take(event.hash);
      for (Entry& entry : ready) {
        const bool done = co_await announce_entry(ctx_, half_, account_, entry);
        // Content ready yet unreadable (stored and then removed, a race with
        // a partial write): it waits for the next retry rather than being lost.
        if (!done) backlog_.add(std::move(entry));
      }
      break;
    }
    case Kind::kPendingContentReady:
      // No single hash is singled out here, so everything waiting is tried.
      co_await retry_pending();
      break;
    case Kind::kNeighborUp:
      // Goes on only when the state reports a change, so a repeated event for a known peer causes
      // no further presence join or friend refresh.
      if (ctx_.state->add_namespace_peer(key_, core::public_key_text(event.peer))) {
        co_await join_call_presence(ctx_, account_);
        co_await refresh_friend(ctx_, account_);
      }
      break;
    case Kind::kNeighborDown:
      if (ctx_.state->remove_namespace_peer(key_, core::public_key_text(event.peer)))
        co_await refresh_friend(ctx_, account_);
      break;
    case Kind::kSyncFinished:
      if (event.error) {
        // The counts in attempts_ are per peer, so one failing device does not affect the retries
        // of another.
        sync::retry_round_later(ctx_, half_, event.peer, attempts_);
      } else {
        // Success forgets the peer's count, so a later failure starts from the beginning.
        attempts_.erase(event.peer);
        // The name is built from the account, not the half: for account "abc" both halves report
        // as "quor:dm/abc".
        events::emit_doc_synced(*ctx_.app, "quor:dm/" + account_, core::public_key_text(event.peer),
                                schema::millis_at(event.started));
      }
      break;
  }
}

}  // namespace quor::p2p::dm
