#include "src/p2p/content/follow.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>

#include "core/content.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "platform/blobs/downloader.h"
#include "platform/docs/docs.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/spawn.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/content/log_target.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/content/freshness.h"
#include "src/p2p/content/migrate.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::content {
namespace {

namespace docs = platform::docs;
namespace runtime = platform::runtime;
using core::crypto::PublicKey;
using platform::shell::Shell;

// A chase that brought the body of `hash`.
struct Fetched {
  docs::ContentHash hash;
  std::optional<Bytes> body;  // the checked bytes, when they came in this chase
  // Fetched for an entry not checked yet, so only held: stored with the
  // entries that wait for it, which are checked.
  bool held = false;
};
struct EventsEnded {};
// What wakes the follower: the conversation's next event, a finished chase,
// or the end of the conversation's events.
using Turn = std::variant<docs::LiveEvent, Fetched, EventsEnded>;

class Follower;

class BodyChases;

// Hands the entries that waited for a body on from where it arrived when
// the follower is idle, else queues the body as the follower's turn.
Task<void> hand_in_place(std::weak_ptr<Follower> follower, std::weak_ptr<BodyChases> chases,
                         runtime::Sender<Turn> turns, Fetched fetched);

// Stores a body fetched before its entry was checked, once a checked entry
// wants it.
Task<void> store_held(std::shared_ptr<platform::blobs::Store> blobs, docs::ContentHash hash, Bytes body,
                      std::string server);

// Fetches bodies, each from its providers in order, all asked together. A
// body that came goes to the entries that waited for it; a failed chase
// forgets them at once.
Task<void> chase(P2pNode node, std::weak_ptr<Follower> follower, std::weak_ptr<BodyChases> chases,
                 runtime::Sender<Turn> turns, std::vector<platform::blobs::WantedBody> bodies, std::string server,
                 std::chrono::steady_clock::duration wait);

// The entries that wait for a body, by the body, and the chases that fetch
// them: one chase per body at a time. Shared by the forwarder, which starts
// a chase the moment an entry arrives, and the follower, which hands the
// entries on when it ends.
class BodyChases : public std::enable_shared_from_this<BodyChases> {
 public:
  BodyChases(std::shared_ptr<Shell> app, P2pNode node, NamespaceId server, std::chrono::steady_clock::duration wait,
             runtime::Sender<Turn> turns)
      : app_(std::move(app)),
        node_(std::move(node)),
        server_(server),
        server_text_(server.to_string()),
        wait_(wait),
        turns_(std::move(turns)) {}

  // Starts the chase of a fresh message's body the moment a peer pushes its
  // entry, while its signatures are checked and the store takes it in; the
  // entry itself joins the wait once it is stored. The entry may be forged:
  // its body is only held until a checked entry wants it, it is asked of
  // the sender alone (the one peer it came from, not a node it names), and
  // only so many such chases run at once. Nothing is shown from here.
  void start_early(const docs::SignedEntry& signed_entry, const PublicKey& sender) {
    const docs::Entry& entry = signed_entry.entry;
    if (!core::content::is_content_key(entry.key) || !wants_body_now(entry, core::schema::now_millis())) return;
    if (!platform::blobs::BodyBatches::carries(entry.content_len)) return;
    const auto blobs = node_.stores().second;
    if (blobs && blobs->status(entry.content_hash).kind == platform::blobs::BlobStatus::kComplete) return;
    {
      std::lock_guard lock(mutex_);
      if (early_ >= kMaxEarly || waiting_.contains(entry.content_hash)) return;
      waiting_.try_emplace(entry.content_hash);
      ++early_;
    }
    // Queued rather than spawned here: a task spawned from a pool thread
    // runs on it up to its first wait, so the request would go out before
    // the signatures are checked instead of beside them.
    boost::asio::post(node_.endpoint().executor(),
                      [self = shared_from_this(),
                       body = platform::blobs::WantedBody{entry.content_hash, entry.content_len, {sender},
                                                          platform::blobs::Keeping::kHold}]() mutable {
                        self->chase_all({std::move(body)});
                      });
  }

  // Takes a fresh message's entry whose body is not here into the wait for
  // that body, adding the body to `chasing` unless a chase runs; false for
  // any other event. `server_providers` are the server's, looked up by the
  // first chase that needs them and kept by the caller for the entries it
  // takes with this one.
  bool take(const docs::LiveEvent& event, std::optional<std::vector<PublicKey>>& server_providers,
            std::vector<platform::blobs::WantedBody>& chasing) {
    if (event.kind != docs::LiveEvent::Kind::kInsertRemote) return false;
    const docs::Entry& entry = event.entry.entry;
    if (!core::content::is_content_key(entry.key)) return false;
    if (event.content_status == docs::ContentStatus::kComplete || !wants_body_now(entry, core::schema::now_millis()))
      return false;
    const auto blobs = node_.stores().second;
    std::shared_ptr<const Bytes> came;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      auto [waiting, fresh] = waiting_.try_emplace(entry.content_hash);
      waiting->second.push_back(event.entry);
      first = fresh;
      // The chase begun as the push came may have brought the body before
      // the store took the entry in, and the blob store holds it: it is
      // stored now that a checked entry wants it, whether or not the
      // follower has taken that chase's turn yet.
      if (blobs) came = blobs->held_body(entry.content_hash);
    }
    // The entry goes on with the body here, as if it had waited, and then
    // the body is stored. Chased again, it would wait on a fetch of what is
    // here.
    if (came && first) (void)turns_.try_send(Turn(Fetched{entry.content_hash, *came}));
    if (came) store(entry.content_hash, *came);
    if (!first || came) return true;
    // The body may have been stored since the store judged the entry.
    if (blobs && blobs->status(entry.content_hash).kind == platform::blobs::BlobStatus::kComplete) {
      std::lock_guard lock(mutex_);
      waiting_.erase(entry.content_hash);
      return false;
    }
    chasing.push_back(wanted(entry, event.peer, server_providers));
    return true;
  }

  // Fetches the bodies taken together in one chase: the bodies of a
  // member's thousand missed messages go out as a few requests, with one
  // wait, not a task and a timer each.
  void chase_all(std::vector<platform::blobs::WantedBody> bodies) {
    if (bodies.empty()) return;
    runtime::spawn(node_.endpoint().executor(),
                   chase(node_, follower_, weak_from_this(), turns_, std::move(bodies), server_text_, wait_));
  }

  // Where chases hand their bodies; set once, before the first chase.
  void hand_to(std::weak_ptr<Follower> follower) { follower_ = std::move(follower); }

  // The entries that waited for `hash`, now its chase has ended (its body
  // came, or the store has it, or it failed). None wait when the chase
  // started early for an entry not stored, or not yet: its body stays held
  // in the blob store a while for that entry. A failed chase ends at once,
  // so the next entry with its body chases again.
  std::vector<docs::SignedEntry> ended(const docs::ContentHash& hash) {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(hash);
    if (found == waiting_.end()) return {};
    std::vector<docs::SignedEntry> entries = std::move(found->second);
    waiting_.erase(found);
    return entries;
  }

  // An early chase brought the body while the follower is busy: stored at
  // once when a checked entry waits for it by now, rather than on the
  // follower's turn; left held otherwise, for the entry that may yet be
  // stored. True when stored.
  bool held_came(const docs::ContentHash& hash, const Bytes& body) {
    {
      std::lock_guard lock(mutex_);
      auto found = waiting_.find(hash);
      if (found == waiting_.end() || found->second.empty()) return false;
    }
    store(hash, body);
    return true;
  }

  // Stores a held body that a checked entry wants, beside the entry's
  // handling; a body stored already costs nothing more.
  void store(const docs::ContentHash& hash, const Bytes& body) {
    const auto blobs = node_.stores().second;
    if (!blobs || blobs->status(hash).kind == platform::blobs::BlobStatus::kComplete) return;
    runtime::spawn(node_.endpoint().executor(), store_held(blobs, hash, body, server_text_));
  }

  // An early chase that ended, fetched or not.
  void early_ended() {
    std::lock_guard lock(mutex_);
    --early_;
  }

  // An early chase that failed: chased again, stored as it comes, from all
  // the providers when checked entries wait for the body by now; forgotten
  // otherwise, so the entry chases it once stored.
  void chase_again(const docs::ContentHash& hash) {
    std::optional<docs::SignedEntry> waiting;
    {
      std::lock_guard lock(mutex_);
      auto found = waiting_.find(hash);
      if (found == waiting_.end()) return;
      if (found->second.empty()) {
        waiting_.erase(found);
        return;
      }
      waiting = found->second.front();
    }
    std::optional<std::vector<PublicKey>> server_providers;
    // Stored, so checked: its author may be asked too.
    chase_all({wanted(waiting->entry, {}, server_providers)});
  }

 private:
  // The entry's body, stored as it comes, from the sender, the author, then
  // the server's providers.
  platform::blobs::WantedBody wanted(const docs::Entry& entry, const std::optional<PublicKey>& sender,
                                     std::optional<std::vector<PublicKey>>& server_providers) {
    // The author's key signed the entry just checked: it is a point already.
    std::vector<PublicKey> from;
    if (sender) from.push_back(*sender);
    if (!sender || entry.author.bytes() != *sender) from.push_back(entry.author.bytes());
    if (!server_providers) {
      auto state = app_->state().get<state::AppState>();
      server_providers = state ? providers(*state, server_) : std::vector<PublicKey>();
    }
    for (const PublicKey& p : *server_providers)
      if (std::find(from.begin(), from.end(), p) == from.end()) from.push_back(p);
    return platform::blobs::WantedBody{entry.content_hash, entry.content_len, std::move(from)};
  }

  // Early chases at once, at most: each may hold a body of one group (up to
  // 16 KiB), and pushes that are never checked must not make more.
  static constexpr std::size_t kMaxEarly = 64;

  const std::shared_ptr<Shell> app_;
  const P2pNode node_;
  const NamespaceId server_;
  const std::string server_text_;
  const std::chrono::steady_clock::duration wait_;
  runtime::Sender<Turn> turns_;
  std::weak_ptr<Follower> follower_;
  std::mutex mutex_;
  std::map<docs::ContentHash, std::vector<docs::SignedEntry>> waiting_;
  std::size_t early_ = 0;  // early chases running
};

Task<void> store_held(std::shared_ptr<platform::blobs::Store> blobs, docs::ContentHash hash, Bytes body,
                      std::string server) {
  const Status stored = co_await blobs->async_put_whole(hash, std::move(body));
  if (!stored)
    logging::warn(kTarget, "could not store a message as it arrived",
                  {{"server", server}, {"hash", hash.to_hex()}, {"err", stored.error().chain()}});
}

// The hashes whose bodies a chase has handed on as they arrived; the
// batches hand them on from their own tasks.
class Told {
 public:
  void add(const docs::ContentHash& hash) {
    std::lock_guard lock(mutex_);
    told_.insert(hash);
  }
  bool contains(const docs::ContentHash& hash) const {
    std::lock_guard lock(mutex_);
    return told_.contains(hash);
  }

 private:
  mutable std::mutex mutex_;
  std::set<docs::ContentHash> told_;
};

// Through the node's downloader: the connection to a peer that sent one
// message is still open for its next, and the bodies of a burst of
// messages (a member back after an absence) go many to a request.
Task<void> chase(P2pNode node, std::weak_ptr<Follower> follower, std::weak_ptr<BodyChases> chases,
                 runtime::Sender<Turn> turns, std::vector<platform::blobs::WantedBody> bodies, std::string server,
                 std::chrono::steady_clock::duration wait) {
  const std::shared_ptr<platform::blobs::Downloader> downloader = node.downloader();
  std::vector<docs::ContentHash> hashes;
  hashes.reserve(bodies.size());
  std::set<docs::ContentHash> held;  // fetched for entries not checked yet
  for (const auto& body : bodies) {
    hashes.push_back(body.hash);
    if (body.keeping == platform::blobs::Keeping::kHold) held.insert(body.hash);
  }
  // The entries go on with a body the moment it is checked, while the
  // store takes it in: the body is a copy of what its peers still hold, and
  // a body lost before the store has it is fetched again by the listing.
  auto told = std::make_shared<Told>();
  platform::blobs::BodyFn on_whole = [follower, chases, turns, told, held](const docs::ContentHash& hash,
                                                                          const Bytes& data) {
    told->add(hash);
    return hand_in_place(follower, chases, turns, Fetched{hash, data, held.contains(hash)});
  };
  std::vector<Status> fetched;
  if (downloader) fetched = co_await downloader->fetch_bodies(std::move(bodies), wait, std::move(on_whole));
  fetched.resize(hashes.size(), fail("this device has no network"));
  auto waiting = chases.lock();
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    const docs::ContentHash& hash = hashes[i];
    const bool only_held = held.contains(hash);
    if (only_held && waiting) waiting->early_ended();
    if (fetched[i]) {
      if (!told->contains(hash)) (void)turns.try_send(Turn(Fetched{hash, std::nullopt}));
      continue;
    }
    if (only_held) {
      // The sender could not give it: the entries stored meanwhile chase it
      // the usual way, and any stored later start their own chase.
      if (waiting && !told->contains(hash)) waiting->chase_again(hash);
      continue;
    }
    // Ended here rather than on the follower's turn: an entry with the same
    // body arriving meanwhile chases again instead of joining a chase that
    // is over. Those that waited are left for the listing.
    if (waiting && !told->contains(hash)) (void)waiting->ended(hash);
    if (fetched[i].error().message() == platform::blobs::kDownloadStillRunning)
      logging::warn(kTarget, "gave up fetching a message as it arrived", {{"server", server}, {"hash", hash.to_hex()}});
    else
      logging::warn(kTarget, "could not fetch a message as it arrived",
                    {{"server", server}, {"hash", hash.to_hex()}, {"err", fetched[i].error().chain()}});
  }
}

// Events already queued are taken with the one that woke the forwarder, up
// to this many: a round stores its entries in one go, and the bodies of a
// member's thousand missed messages then go in a few chases that share one
// look at the server's providers, instead of a chase each that read the
// server's record.
constexpr std::size_t kTakenTogether = 256;

// Keeps the subscription drained whatever the follower is busy with, and
// starts each fresh message's chase from here: a body fetched while the
// follower is still on an earlier entry is not fetched later.
Task<void> forward_events(runtime::Receiver<docs::LiveEvent> events, runtime::Sender<Turn> turns,
                          std::shared_ptr<BodyChases> chases) {
  while (auto event = co_await events.recv()) {
    std::optional<std::vector<PublicKey>> server_providers;
    std::vector<platform::blobs::WantedBody> chasing;
    for (std::size_t taken = 1; event; ++taken) {
      if (!chases->take(*event, server_providers, chasing) && turns.try_send(Turn(std::move(*event))))
        co_return;  // the follower is gone
      event = taken < kTakenTogether ? events.try_recv() : std::nullopt;
    }
    chases->chase_all(std::move(chasing));
  }
  (void)turns.try_send(Turn(EventsEnded{}));
}

// Entries handed on together at most: the turns that queued while the
// handling was busy go as one batch, judged by one reading, and a batch
// this size still lets the page hear of a round's end soon after.
constexpr std::size_t kBatch = 128;

// Takes the turns in order, each batch whole before the next: what queued
// behind a turn goes with it; a body's turn is taken in place, by the chase
// that fetched it, when no turn waits or is being taken.
class Follower {
 public:
  Follower(std::shared_ptr<Shell> app, NamespaceId server, HandOff hand_off, std::shared_ptr<BodyChases> chases,
           runtime::Receiver<Turn> turns, std::shared_ptr<runtime::Notify> synced)
      : app_(std::move(app)),
        server_text_(server.to_string()),
        hand_off_(std::move(hand_off)),
        chases_(std::move(chases)),
        turns_(std::move(turns)),
        synced_(std::move(synced)) {}

  // Until the conversation's events end.
  Task<void> run() {
    while (std::optional<Turn> turn = co_await turns_.recv()) {
      const bool more = co_await take(*std::move(turn));
      if (!more) co_return;
    }
  }

  // A body's turn, taken where it arrived when the follower is idle: its
  // entries then go on without waiting for the follower's thread to wake.
  // False when it must queue behind the turns before it.
  Task<bool> take_in_place(const Fetched& fetched) {
    if (turns_.size() > 0) co_return false;
    std::optional<runtime::AsyncLock::Guard> taking = taking_.try_lock();
    if (!taking) co_return false;
    Batch batch;
    add(fetched, batch);
    co_await hand(std::move(batch));
    co_return true;
  }

 private:
  // What a batch hands on, and the held bodies to store once it has.
  struct Batch {
    std::vector<Arrival> arrivals;
    std::vector<std::pair<docs::ContentHash, Bytes>> to_store;
  };

  // Takes `turn` with the turns queued behind it, a batch at a time; a
  // round's end is told once the entries before it have gone on. False
  // once the conversation's events have ended.
  Task<bool> take(Turn turn) {
    const runtime::AsyncLock::Guard taking = co_await taking_.lock();
    std::optional<Turn> next(std::move(turn));
    while (next && gathers(*next)) {
      Batch batch;
      while (next && gathers(*next) && batch.arrivals.size() < kBatch) {
        add(*std::move(next), batch);
        next = turns_.try_recv();
      }
      co_await hand(std::move(batch));
    }
    if (!next) co_return true;
    if (std::holds_alternative<EventsEnded>(*next)) co_return false;
    on_round(std::get<docs::LiveEvent>(*next));
    co_return true;
  }

  // Turns that join a batch: bodies, entries, and the events not looked at.
  static bool gathers(const Turn& turn) {
    if (std::holds_alternative<Fetched>(turn)) return true;
    const auto* event = std::get_if<docs::LiveEvent>(&turn);
    return event && event->kind != docs::LiveEvent::Kind::kSyncFinished;
  }

  void add(Turn turn, Batch& batch) {
    if (const auto* fetched = std::get_if<Fetched>(&turn)) return add(*fetched, batch);
    auto& event = std::get<docs::LiveEvent>(turn);
    // A fresh message's entry whose body was not here went to the chases.
    const bool entry = event.kind == docs::LiveEvent::Kind::kInsertLocal ||
                       (event.kind == docs::LiveEvent::Kind::kInsertRemote &&
                        core::content::is_content_key(event.entry.entry.key));
    if (entry) batch.arrivals.push_back(Arrival{std::move(event.entry), std::nullopt});
  }

  void add(const Fetched& fetched, Batch& batch) {
    std::vector<docs::SignedEntry> entries = chases_->ended(fetched.hash);
    // A body fetched before any entry was checked, whose entry joined the
    // wait after the body came, is stored now that a checked one wants it.
    if (fetched.held && fetched.body && !entries.empty()) batch.to_store.emplace_back(fetched.hash, *fetched.body);
    for (auto& entry : entries) batch.arrivals.push_back(Arrival{std::move(entry), fetched.body});
  }

  Task<void> hand(Batch batch) {
    if (!batch.arrivals.empty()) co_await hand_off_(std::move(batch.arrivals));
    for (const auto& [hash, body] : batch.to_store) chases_->store(hash, body);
  }

  void on_round(const docs::LiveEvent& event) {
    const bool ok = !event.error.has_value();
    logging::debug(kTarget, "a round of the server's conversation finished",
                   {{"server", server_text_}, {"peer", platform::net::short_id(event.peer)}, {"ok", ok ? "true" : "false"}});
    if (!ok) return;
    synced_->notify_one();
    // The interface knows servers, not their conversations.
    events::emit_doc_synced(*app_, server_text_, core::public_key_text(event.peer), core::schema::millis_at(event.started));
  }

  std::shared_ptr<Shell> app_;
  std::string server_text_;
  HandOff hand_off_;
  std::shared_ptr<BodyChases> chases_;
  runtime::Receiver<Turn> turns_;
  runtime::AsyncLock taking_;  // held through each batch
  std::shared_ptr<runtime::Notify> synced_;  // wakes the history move
};

Task<void> hand_in_place(std::weak_ptr<Follower> follower, std::weak_ptr<BodyChases> chases,
                         runtime::Sender<Turn> turns, Fetched fetched) {
  // A follower that is gone takes nothing, as its closed queue would not.
  if (auto taker = follower.lock()) {
    const bool taken = co_await taker->take_in_place(fetched);
    if (taken) co_return;
  }
  // Taken in place, the body is stored after its entries went on; queued,
  // it is stored now if checked entries wait for it.
  if (auto waiting = chases.lock(); fetched.held && waiting && waiting->held_came(fetched.hash, *fetched.body))
    fetched.held = false;
  (void)turns.try_send(Turn(std::move(fetched)));
}

Task<void> follow([[maybe_unused]] state::SyncTaskGuard guard, std::shared_ptr<Shell> app, P2pNode node,
                  NamespaceId server, std::vector<platform::net::NodeAddr> peers, HandOff hand_off,
                  FollowOptions options) {
  auto state = app->state().get<state::AppState>();
  if (!state) co_return;
  auto server_doc = node.stores().first->open(server);
  if (!server_doc || !*server_doc) co_return;
  auto conversation = ensure(*state, server, **server_doc);
  if (!conversation) co_return;
  const std::string server_text = server.to_string();
  auto events = conversation->subscribe();
  if (!events) {
    logging::warn(kTarget, "could not listen to a server's conversation",
                  {{"server", server_text}, {"err", events.error().chain()}});
    co_return;
  }
  auto [turns_in, turns] = runtime::unbounded_channel<Turn>();
  const runtime::Executor executor = node.endpoint().executor();
  auto chases = std::make_shared<BodyChases>(app, node, server, options.fetch_wait, turns_in);
  auto synced = std::make_shared<runtime::Notify>();  // wakes the history move
  auto follower = std::make_shared<Follower>(app, server, std::move(hand_off), chases, std::move(turns), synced);
  chases->hand_to(follower);
  // Held by this task: the engine lets go of it when the task ends.
  auto early = std::make_shared<const docs::PushedFn>(
      [chases](const docs::SignedEntry& entry, const platform::gossip::NodeId& from) {
        chases->start_early(entry, from);
      });
  // Fails only once the engine has shut down, and the events end then too.
  (void)conversation->on_pushed(early);
  runtime::AbortOnDrop forwarder(
      runtime::spawn(executor, forward_events(std::move(*events), turns_in, chases)).abort_handle());
  if (auto started = co_await conversation->start_sync(std::move(peers)); !started) {
    logging::warn(kTarget, "could not start a server's conversation syncing",
                  {{"server", server_text}, {"err", started.error().chain()}});
  }

  // The move of this device's old history runs beside the loop and goes
  // with it.
  runtime::AbortOnDrop history(runtime::spawn(executor, migrate(state, synced, server)).abort_handle());
  co_await follower->run();
}

}  // namespace

void spawn_follow(std::shared_ptr<Shell> app, P2pNode node, NamespaceId server,
                  std::vector<platform::net::NodeAddr> peers, HandOff hand_off, FollowOptions options) {
  auto state = app->state().get<state::AppState>();
  if (!state) return;
  const std::string key = state::content_task_key(server.to_string());
  if (!state->claim_sync_task(key)) return;
  const runtime::Executor executor = node.endpoint().executor();
  auto task = runtime::spawn(executor, follow(state->sync_task_guard(key), std::move(app), std::move(node), server,
                                              std::move(peers), std::move(hand_off), options));
  state->register_sync_task(key, task.abort_handle());
}

std::vector<PublicKey> providers(const state::AppState& state, const NamespaceId& server) {
  const std::string server_text = server.to_string();
  std::vector<PublicKey> out;
  // The ids were written from the keys of live connections: decoding is
  // enough. Checking each point again would cost every fresh message tens
  // of microseconds a connected peer.
  for (const auto& id : state.namespace_peer_ids(server_text))
    if (auto key = core::hex_decode_array<32>(id)) out.push_back(*key);
  if (auto host = state.server_host(server_text)) {
    if (auto key = host->endpoint_id(); key && std::find(out.begin(), out.end(), *key) == out.end())
      out.insert(out.begin(), *key);
  }
  return out;
}

}  // namespace quor::p2p::content
