/*
 * Runs a long-lived coroutine for each card document that follows the document's events and turns
 * them into calls of `card_changed`. `take_up_card` imports a ticket, and `spawn_card_sync_task`
 * claims the document and starts the coroutine, or hands the peers to the one already there.
 * `card_changed` sorts the document into own card, friend's card or neither, and updates devices,
 * names and page to suit. The tasks share the application state, which holds the claims, the peers
 * present at each document and the remembered devices of the account.
 */
#include "src/p2p/friends/sync.h"

#include <atomic>
#include <memory>
#include <variant>

#include "core/public_key.h"
#include "platform/runtime/beat.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/dm/sync.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/log_target.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/peers.h"
#include "src/p2p/sync/pump.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;
namespace runtime = platform::runtime;
using platform::net::NodeAddr;

namespace {

// The remembered list is asked first; the own card's writers then cover a device that has written
// its copy but is not remembered yet.
bool is_own_device(const state::AppState& state, const std::string& device) {
  const auto remembered = state.account_devices();
  if (std::ranges::find(remembered, device) != remembered.end()) return true;
  const auto writers = doc_writers(state, own_card_id(state));
  return std::ranges::find(writers, device) != writers.end();
}

// A device of this account came up on the own card: every conversation is
// opened again with the peers known now, so the new device gets them too.
Task<void> reopen_conversations(const sync::Context& ctx) {
  const std::vector<state::FriendRecord> friends = friends_or_none(*ctx.state);
  for (const state::FriendRecord& f : friends) {
    std::vector<NodeAddr> peers = dm::conversation_peers(*ctx.state, f.account);
    co_await dm::open_half(ctx, std::move(peers), f.account);
  }
}

// The peer is recorded first, so the steps after it find it in the state. On the own card a peer
// that is not one of the account's devices reopens nothing. The last step passes `true`: a peer
// arriving changes no card content, so nothing is republished.
Task<void> on_neighbour_up(const sync::Context& ctx, const std::string& key, const std::string& peer) {
  ctx.state->add_namespace_peer(key, peer);
  if (const auto account = friend_by_card(*ctx.state, key)) {
    co_await dm::adopt_half(ctx, *account);
  } else if (key == own_card_id(*ctx.state).to_string() && is_own_device(*ctx.state, peer)) {
    co_await reopen_conversations(ctx);
  }
  co_await card_changed(ctx, key, true);
}

// The context, id and peers are taken by value because the task outlives the call that spawned it.
// `guard` is never read; it sits in the coroutine frame so that it lives exactly as long as the
// task, whichever return ends it.
Task<void> run_card_sync([[maybe_unused]] state::SyncTaskGuard guard, sync::Context ctx, docs::NamespaceId ns,
                         std::vector<NodeAddr> peers) {
  const std::string key = ns.to_string();
  auto opened = ctx.node().stores().first->open(ns);
  if (!opened || !*opened) {
    logging::warn(kTarget, "no card document to sync",
                  {{"namespace_id", key}, {"other", opened ? "nothing found" : opened.error().chain()}});
    co_return;
  }
  const docs::Doc doc = **opened;
  // Subscribed before syncing starts, so events raised by the first exchange are not missed.
  auto subscribed = doc.subscribe();
  if (!subscribed) {
    logging::warn(kTarget, "could not subscribe to a card", {{"namespace_id", key}, {"err", subscribed.error().chain()}});
    co_return;
  }
  sync::EventPump pump = sync::spawn_event_pump(ctx.executor, std::move(*subscribed));
  const Status started = co_await doc.start_sync(std::move(peers));
  // A failed start is only logged: the subscription stands, and the loop below still follows the
  // document.
  if (!started)
    logging::warn(kTarget, "could not start syncing a card", {{"namespace_id", key}, {"err", started.error().chain()}});
  // Clears peers left from an earlier run. Events already waiting in the pump are handled only in
  // the loop below, so no arrival of this run is wiped.
  ctx.state->reset_namespace_peers(key);
  // Set while an entry's content has not arrived: the tick, on the node's
  // beat and only then, reads the card again should the content-ready word
  // never come; late content is looked at about one period on.
  auto pending_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool>& pending = *pending_flag;
  // Held in a named variable so that the registration lasts as long as the loop.
  const runtime::Beat::Registration ticks = pump.ticks_while(ctx.timers.card_tick, pending_flag);
  using Kind = docs::LiveEvent::Kind;
  while (std::optional<sync::PumpItem> item = co_await pump.next()) {
    if (std::holds_alternative<sync::Ended>(*item)) co_return;
    if (std::holds_alternative<sync::Tick>(*item)) {
      // Reading and clearing in one step gives one extra read for each wait: an insert without
      // content sets the flag, the next tick reads the card, and later ticks do nothing until
      // another such insert.
      if (pending.exchange(false)) co_await card_changed(ctx, key, false);
      continue;
    }
    const docs::LiveEvent event = std::get<docs::LiveEvent>(*std::move(item));
    switch (event.kind) {
      case Kind::kInsertRemote:
        if (event.content_status == docs::ContentStatus::kComplete)
          co_await card_changed(ctx, key, false);
        else
          pending = true;
        break;
      case Kind::kContentReady:
      case Kind::kPendingContentReady:
        // The content is here and read at once, so the tick has no need to read the card again.
        pending = false;
        co_await card_changed(ctx, key, false);
        break;
      case Kind::kNeighborUp:
        co_await on_neighbour_up(ctx, key, core::public_key_text(event.peer));
        break;
      case Kind::kNeighborDown:
        ctx.state->remove_namespace_peer(key, core::public_key_text(event.peer));
        co_await card_changed(ctx, key, true);
        break;
      case Kind::kInsertLocal:
      case Kind::kSyncFinished:
        break;
    }
  }
}

}  // namespace

std::optional<std::string> friend_by_card(const state::AppState& state, std::string_view ns) {
  // Compares the recorded text and takes the first match in list order.
  for (const state::FriendRecord& f : friends_or_none(state))
    if (f.card_namespace == ns) return f.account;
  return std::nullopt;
}

bool unlearn_friend_devices(state::AppState& state, std::string_view card_namespace) {
  const auto ns = docs::NamespaceId::parse(card_namespace);
  // Our own card's writers are our devices: a friend record that names it
  // must not make this account forget them all.
  if (!ns || *ns == own_card_id(state)) return false;
  const std::vector<std::string> writers = doc_writers(state, *ns);
  // With no writers known there is nothing to drop, and the stored list is left alone.
  if (writers.empty()) return false;
  auto forgot = state.forget_account_devices(writers);
  if (!forgot) {
    logging::warn(kTarget, "could not correct this account's device list", {{"err", forgot.error().chain()}});
    return false;
  }
  // With A, B and C remembered and C writing the friend's card, A and B remain and the answer is
  // true, which tells the caller to announce the change.
  return *forgot;
}

void spawn_card_sync_task(const sync::Context& ctx, const docs::NamespaceId& ns, std::vector<NodeAddr> peers) {
  const std::string key = ns.to_string();
  // Claiming is the test as well: the first caller for a key gets it and starts the task, a later
  // one is refused and only adds its peers.
  if (!ctx.state->claim_sync_task(key)) {
    sync::spawn_add_peers(ctx, ns, std::move(peers));
    return;
  }
  auto task = runtime::spawn(ctx.executor, run_card_sync(ctx.state->sync_task_guard(key), ctx, ns, std::move(peers)));
  ctx.state->register_sync_task(key, task.abort_handle());
}

Result<docs::NamespaceId> take_up_card(const sync::Context& ctx, std::string_view ticket) {
  // A ticket that cannot be imported returns here, before a task is claimed. Taking up the same
  // card twice does no harm, as the second call only adds peers.
  auto imported = QUOR_TRY(ctx.neighbours->import_ticket(ctx.node(), ticket));
  const docs::NamespaceId ns = imported.doc.id();
  spawn_card_sync_task(ctx, ns, std::move(imported.peers));
  return ns;
}

Task<void> card_changed(const sync::Context& ctx, const std::string& key, bool neighbours_only) {
  state::AppState& state = *ctx.state;
  // Whoever writes the own card is a device of this account, so its writers are added to the
  // remembered devices.
  if (key == own_card_id(state).to_string()) {
    (void)state.add_account_devices(doc_writers(state, own_card_id(state)));
    events::emit_identity_changed(*ctx.app);
    co_return;
  }
  const std::vector<state::FriendRecord> friends = friends_or_none(state);
  const auto record = std::ranges::find(friends, key, &state::FriendRecord::card_namespace);
  // A card that is no friend's, such as one a friend's link led to, matters only to discovery.
  if (record == friends.end()) {
    events::emit_discovery_changed(*ctx.app);
    co_return;
  }
  if (unlearn_friend_devices(state, record->card_namespace)) events::emit_identity_changed(*ctx.app);
  const auto view = co_await ctx.neighbours->read_friend(state, *record);
  // Renamed before publishing, because the friend link is built from the record's username and
  // would otherwise go out with the old one.
  if (view) (void)state.rename_friend(record->account, view->username);
  // The friend's card decides whether their ticket is passed on, so a change in its content can
  // change this account's own links.
  if (!neighbours_only) co_await publish_quietly(state);
  if (view) events::emit_friend_updated(*ctx.app, *view);
  events::emit_discovery_changed(*ctx.app);
}

Task<void> sync_all_cards(sync::Context ctx) {
  state::AppState& state = *ctx.state;
  // Failing to open the own card does not keep the friends' cards from being taken up.
  if (auto own = open_own_card(state); !own) {
    logging::warn(kTarget, "could not open your own card", {{"err", own.error().chain()}});
  } else {
    spawn_card_sync_task(ctx, own->id(), our_devices(state));
  }
  bool changed = false;
  const std::vector<state::FriendRecord> friends = friends_or_none(state);
  for (const state::FriendRecord& f : friends) {
    if (auto taken = take_up_card(ctx, f.card_ticket); !taken)
      logging::warn(kTarget, "could not sync a friend's card", {{"account", f.account}, {"err", taken.error().chain()}});
    // `|=` still calls the function once `changed` is true, so each friend's devices are dropped,
    // while the page is told just once after the loop.
    changed |= unlearn_friend_devices(state, f.card_namespace);
  }
  if (changed) events::emit_identity_changed(*ctx.app);
  co_return;
}

Task<void> sync_all_cards(platform::shell::Shell& app, state::AppState& state) {
  std::optional<sync::Context> ctx = sync::Context::of(app, state.node().endpoint().executor());
  if (!ctx) co_return;
  co_await sync_all_cards(*std::move(ctx));
}

}  // namespace quor::p2p::friends
