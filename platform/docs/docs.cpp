#include "platform/docs/docs.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/blobs/store.h"
#include "platform/docs/sync.h"
#include "platform/gossip/detach.h"
#include "platform/gossip/wire.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::docs {
namespace {

// A document's broadcast topic is its id: every holder derives it alike.
gossip::TopicId topic_of(const NamespaceId& ns) { return ns.bytes(); }

// As many as a connection's stream credit allows with room to spare.
constexpr std::size_t kContentFetchesAtOnce = 64;
// Bodies of one group go many to a request, a few requests to a peer, and
// take no stream each: enough wait at once to fill those requests.
constexpr std::size_t kBodyFetchesAtOnce = 1024;
// Queued bodies of a document go this many to a call of the batch fetcher,
// one request's worth, with a few calls at once: as one call's request is
// answered the next call fills, and a round of many entries costs a call
// per request rather than a task and a timer per body.
constexpr std::size_t kBodiesPerCall = 256;
constexpr std::size_t kBodyCallsAtOnce = kBodyFetchesAtOnce / kBodiesPerCall;
// How long a round under way stands in for a new one with the same peer: a
// round that long may be held up by a peer gone away, which a fresh round
// over a new connection would not be.
constexpr std::chrono::seconds kRoundCover{5};

}  // namespace

Bytes encode(const Push& push) {
  gossip::wire::Writer w;
  if (const auto* entry = std::get_if<SignedEntry>(&push)) {
    w.u8(0);
    encode(*entry, w, /*with_namespace=*/true);
  } else {
    const auto& changed = std::get<Changed>(push);
    w.u8(1);
    w.fixed(changed.origin);
    w.fixed(changed.fingerprint);
  }
  return w.take();
}

Result<Push> decode_push(ByteView bytes) {
  gossip::wire::Reader r(bytes, "malformed document push");
  std::uint8_t kind = QUOR_TRY(r.u8());
  Push out;
  if (kind == 0) {
    out = QUOR_TRY(decode_entry(r));
  } else if (kind == 1) {
    Changed changed;
    changed.origin = QUOR_TRY(r.array<32>());
    changed.fingerprint = QUOR_TRY(r.array<16>());
    out = changed;
  } else {
    return fail(r.error());
  }
  QUOR_TRY(r.finish());
  return out;
}

namespace {

Result<reconcile::Fingerprint> whole_fingerprint(Store& store, const NamespaceId& ns) {
  auto index = QUOR_TRY(sync::load_index(store, ns));
  return index.fingerprint(0, index.size());
}

}  // namespace

struct Docs::Live {
  struct PerDoc {
    std::vector<runtime::Sender<LiveEvent>> subscribers;
    std::vector<std::weak_ptr<const PushedFn>> pushed;  // dropped once their holders let go
    std::optional<gossip::TopicSender> topic;
    std::size_t downloads = 0;
    // Left, and not synced again since: its peers' rounds are refused too.
    bool left = false;
    std::deque<blobs::WantedBody> queued_bodies;  // small bodies waiting for a call
    std::size_t body_calls = 0;                   // calls of the batch fetcher running
  };
  std::mutex mu;
  bool shut = false;
  std::map<NamespaceId, PerDoc> docs;
  // Rounds under way, by document and peer, begun by either side.
  struct Rounds {
    std::size_t running = 0;
    std::size_t ours = 0;  // of them begun here
    bool again = false;    // asked for while covered: runs once they end
    std::chrono::steady_clock::time_point latest{};
  };
  std::map<std::pair<NamespaceId, gossip::NodeId>, Rounds> rounds;
  runtime::Condition round_ended;  // told after each round's end
  // Peers whose round of ours waits for another of ours of the document.
  std::map<NamespaceId, std::set<gossip::NodeId>> deferred;

  // Under mu: when the last of our rounds of the document with a peer that
  // `counts` stops covering one more, if any runs.
  template <typename Pred>
  std::optional<std::chrono::steady_clock::time_point> ours_covering(const NamespaceId& ns,
                                                                     std::chrono::steady_clock::time_point now,
                                                                     Pred counts) const {
    std::optional<std::chrono::steady_clock::time_point> until;
    for (auto it = rounds.lower_bound({ns, gossip::NodeId{}}); it != rounds.end() && it->first.first == ns; ++it) {
      const auto covered = it->second.latest + kRoundCover;
      if (it->second.ours == 0 || covered <= now || !counts(it->first.second)) continue;
      until = until ? std::max(*until, covered) : covered;
    }
    return until;
  }
  std::set<ContentHash> fetching;
  // Bodies fetched at once: a document of many entries queues the rest, where
  // a fetch each would have them all wait on the peers' stream credit.
  runtime::AsyncLock fetches{kContentFetchesAtOnce};
  runtime::AsyncLock body_fetches{kBodyFetchesAtOnce};
};

Result<std::shared_ptr<Docs>> Docs::start(const std::filesystem::path& dir, EngineParts parts) {
  return start(QUOR_TRY(open_replica(dir)), std::move(parts));
}

Result<std::shared_ptr<Store>> Docs::open_replica(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("opening the document store"));
  return Store::open(dir / "docs.db");
}

std::shared_ptr<Docs> Docs::start(std::shared_ptr<Store> replica, EngineParts parts) {
  return std::shared_ptr<Docs>(new Docs(std::move(replica), std::move(parts)));
}

Docs::Docs(std::shared_ptr<Store> store, EngineParts parts)
    : store_(std::move(store)), parts_(std::move(parts)), live_(std::make_unique<Live>()) {}

Docs::~Docs() = default;

Status Docs::import_author(const Author& author) { return store_->import_author(author); }

Result<Doc> Docs::create() { return import_namespace(NamespaceSecret::generate()); }

Result<std::optional<Doc>> Docs::open(const NamespaceId& id) {
  auto held = QUOR_TRY(store_->capability(id));
  if (!held) return std::optional<Doc>();
  return std::optional<Doc>(Doc(shared_from_this(), id));
}

Result<Doc> Docs::import_namespace(const NamespaceSecret& secret) {
  QUOR_TRY(store_->import_namespace(secret));
  return Doc(shared_from_this(), secret.id());
}

Result<Doc> Docs::import_namespace(const NamespaceId& id) {
  QUOR_TRY(store_->import_namespace(id));
  return Doc(shared_from_this(), id);
}

Result<Doc> Docs::import_capability(const Capability& capability) {
  if (const NamespaceSecret* secret = capability.secret()) return import_namespace(*secret);
  return import_namespace(capability.id());
}

Result<std::vector<Result<DocTicket>>> Docs::share(std::span<const NamespaceId> ids, CapabilityKind mode,
                                                   AddrInfoOptions addresses) const {
  auto held = QUOR_TRY(store_->capabilities(ids, mode));
  const net::Endpoint& endpoint = parts_.endpoint;
  net::NodeAddr self = endpoint.valid() ? endpoint.node_addr() : net::NodeAddr{parts_.self, {}, {}};
  self = addr_for_ticket(std::move(self), addresses);
  std::vector<Result<DocTicket>> out;
  out.reserve(ids.size());
  for (std::optional<Capability>& granted : held) {
    if (!granted)
      out.push_back(fail("document not held"));
    else if (granted->kind() != mode)
      out.push_back(fail("document is read-only here"));
    else
      out.push_back(DocTicket{*std::move(granted), {self}});
  }
  return out;
}

void Docs::emit(const NamespaceId& ns, LiveEvent event) {
  std::lock_guard lock(live_->mu);
  auto it = live_->docs.find(ns);
  if (it == live_->docs.end()) return;
  auto& subs = it->second.subscribers;
  std::erase_if(subs, [&](runtime::Sender<LiveEvent>& s) {
    auto refused = s.try_send(event);
    return refused && refused->closed();
  });
}

void Docs::pushed(const SignedEntry& entry, const gossip::NodeId& from) {
  std::vector<std::shared_ptr<const PushedFn>> watching;
  {
    std::lock_guard lock(live_->mu);
    auto it = live_->docs.find(entry.entry.namespace_id);
    if (it == live_->docs.end()) return;
    std::erase_if(it->second.pushed, [&](const std::weak_ptr<const PushedFn>& held) {
      auto fn = held.lock();
      if (!fn) return true;
      watching.push_back(std::move(fn));
      return false;
    });
  }
  // Outside the lock: a watcher may reach the engine again.
  for (const auto& fn : watching) (*fn)(entry, from);
}

std::optional<gossip::TopicSender> Docs::topic_of(const NamespaceId& ns) {
  std::lock_guard lock(live_->mu);
  auto it = live_->docs.find(ns);
  if (it == live_->docs.end()) return std::nullopt;
  return it->second.topic;
}

void Docs::local_insert(const SignedEntry& entry) {
  // Neighbours get the entry at once (queued here, not in a task that waits
  // its turn on the executor), and before this node's own subscribers hear
  // of it: waking them costs tens of microseconds that the peers would
  // otherwise wait out. One that misses it catches up in its next round.
  if (auto topic = topic_of(entry.entry.namespace_id)) (void)topic->broadcast_now(encode(Push(entry)));
  emit(entry.entry.namespace_id, LiveEvent{LiveEvent::Kind::kInsertLocal, entry});
}

void Docs::remote_insert(const SignedEntry& entry, const gossip::NodeId& from) {
  const Entry& e = entry.entry;
  ContentStatus status = ContentStatus::kComplete;
  if (!e.is_empty()) {
    auto held = parts_.blobs ? parts_.blobs->status(e.content_hash).kind : blobs::BlobStatus::kMissing;
    status = held == blobs::BlobStatus::kComplete  ? ContentStatus::kComplete
             : held == blobs::BlobStatus::kPartial ? ContentStatus::kIncomplete
                                                     : ContentStatus::kMissing;
  }
  LiveEvent event{LiveEvent::Kind::kInsertRemote, entry, from, status};
  emit(e.namespace_id, event);
  if (status == ContentStatus::kComplete || !parts_.fetch) return;
  auto policy = store_->download_policy(e.namespace_id);
  if (!policy || !policy->should_download(e.key)) return;
  {
    std::lock_guard lock(live_->mu);
    auto it = live_->docs.find(e.namespace_id);
    if (live_->shut || it == live_->docs.end() || !live_->fetching.insert(e.content_hash).second) return;
    ++it->second.downloads;
  }
  // The sender has the content (it just wrote or fetched it); the author
  // may be a node as well.
  std::vector<gossip::NodeId> providers = {from};
  if (e.author.bytes() != from && e.author.bytes() != parts_.self) providers.push_back(e.author.bytes());
  const bool small = blobs::BodyBatches::carries(e.content_len);
  if (small && parts_.fetch_bodies)
    return queue_body(e.namespace_id, blobs::WantedBody{e.content_hash, e.content_len, std::move(providers)});
  auto self = shared_from_this();
  gossip::detach(parts_.executor,
      [self, ns = e.namespace_id, hash = e.content_hash, size = e.content_len, providers,
       small]() -> runtime::Task<void> {
        auto& fetches = small ? self->live_->body_fetches : self->live_->fetches;
        const runtime::AsyncLock::Guard turn = co_await fetches.lock();
        auto ended = self->ending_downloads(ns, 1);
        auto fetched = co_await self->parts_.fetch(hash, size, providers);
        if (fetched) self->emit(ns, LiveEvent{LiveEvent::Kind::kContentReady, {}, {}, {}, hash});
        {
          std::lock_guard lock(self->live_->mu);
          self->live_->fetching.erase(hash);
        }
        ended();
      });
}

std::function<void()> Docs::ending_downloads(const NamespaceId& ns, std::size_t n) {
  // The queue of downloads counts as drained once these land or the wait
  // for them ends, whichever comes first, the wait starting now, as their
  // turn to fetch comes; content ready is raised when each lands, however
  // late.
  auto counted = std::make_shared<std::atomic<bool>>(true);
  auto ended = [weak = weak_from_this(), ns, n, counted] {
    auto self = weak.lock();
    if (self && counted->exchange(false)) self->downloads_ended(ns, n);
  };
  // A plain timer on the engine's executor: it goes with the run time,
  // where a wait on a notification would outlive it.
  gossip::detach(parts_.executor, [wait = parts_.content_wait, ended]() -> runtime::Task<void> {
    co_await runtime::sleep(wait);
    ended();
  });
  return ended;
}

void Docs::downloads_ended(const NamespaceId& ns, std::size_t n) {
  bool drained = false;
  {
    std::lock_guard lock(live_->mu);
    auto it = live_->docs.find(ns);
    if (it != live_->docs.end() && it->second.downloads > 0) {
      it->second.downloads -= std::min(n, it->second.downloads);
      drained = it->second.downloads == 0;
    }
  }
  if (drained) emit(ns, LiveEvent{LiveEvent::Kind::kPendingContentReady});
}

void Docs::queue_body(const NamespaceId& ns, blobs::WantedBody body) {
  {
    std::lock_guard lock(live_->mu);
    auto it = live_->docs.find(ns);
    if (live_->shut || it == live_->docs.end()) return;
    it->second.queued_bodies.push_back(std::move(body));
    if (it->second.body_calls >= kBodyCallsAtOnce) return;  // a running call takes it
    ++it->second.body_calls;
  }
  gossip::detach(parts_.executor, [self = shared_from_this(), ns] { return self->fetch_queued(ns); });
}

runtime::Task<void> Docs::fetch_queued(NamespaceId ns) {
  for (;;) {
    std::vector<blobs::WantedBody> bodies;
    {
      std::lock_guard lock(live_->mu);
      auto it = live_->docs.find(ns);
      if (it == live_->docs.end()) co_return;  // shut down
      auto& queued = it->second.queued_bodies;
      if (live_->shut || queued.empty()) {
        --it->second.body_calls;
        co_return;
      }
      const std::size_t n = std::min(queued.size(), kBodiesPerCall);
      bodies.assign(std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.begin() + n));
      queued.erase(queued.begin(), queued.begin() + n);
    }
    std::vector<ContentHash> hashes;
    hashes.reserve(bodies.size());
    for (const blobs::WantedBody& body : bodies) hashes.push_back(body.hash);
    auto ended = ending_downloads(ns, hashes.size());
    std::vector<Status> fetched = co_await parts_.fetch_bodies(std::move(bodies));
    fetched.resize(hashes.size(), fail("the content was not fetched"));
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (fetched[i]) emit(ns, LiveEvent{LiveEvent::Kind::kContentReady, {}, {}, {}, hashes[i]});
    }
    {
      std::lock_guard lock(live_->mu);
      for (const ContentHash& hash : hashes) live_->fetching.erase(hash);
    }
    ended();
  }
}

void Docs::announce_change(const NamespaceId& ns) {
  auto topic = topic_of(ns);
  if (!topic) return;
  auto fingerprint = whole_fingerprint(*store_, ns);
  if (!fingerprint) return;
  (void)topic->broadcast_now(encode(Push(Changed{parts_.self, *fingerprint})));
}

bool Docs::begin_round(const NamespaceId& ns, const gossip::NodeId& peer, bool asked) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(live_->mu);
  // A document left since its round was asked for (a covered round to run
  // again, a broadcast queued before the leave) is synced no more.
  if (asked) {
    auto doc = live_->docs.find(ns);
    if (doc == live_->docs.end() || !doc->second.topic) return false;
  }
  // One of ours with another peer brings what this one would too: this one
  // runs once it ends, and finds what the other peer alone holds.
  if (asked && live_->ours_covering(ns, now, [&](const gossip::NodeId& other) { return other != peer; })) {
    live_->deferred[ns].insert(peer);
    return false;
  }
  Live::Rounds& rounds = live_->rounds[{ns, peer}];
  // One round brings both sides what each lacks: a second one beside it
  // would carry every entry again, checked twice and stored twice.
  if (asked && rounds.running > 0 && now - rounds.latest < kRoundCover) {
    rounds.again = true;
    return false;
  }
  ++rounds.running;
  if (asked) ++rounds.ours;
  rounds.latest = now;
  return true;
}

bool Docs::syncing(const NamespaceId& ns) const {
  std::lock_guard lock(live_->mu);
  auto it = live_->rounds.lower_bound({ns, gossip::NodeId{}});
  return it != live_->rounds.end() && it->first.first == ns;
}

bool Docs::was_left(const NamespaceId& ns) {
  std::lock_guard lock(live_->mu);
  auto doc = live_->docs.find(ns);
  return doc != live_->docs.end() && doc->second.left;
}

void Docs::end_round(const NamespaceId& ns, const gossip::NodeId& peer, bool ours) {
  bool again = false;
  std::set<gossip::NodeId> deferred;
  {
    std::lock_guard lock(live_->mu);
    auto it = live_->rounds.find({ns, peer});
    if (it == live_->rounds.end()) return;
    if (ours && it->second.ours > 0) --it->second.ours;
    if (--it->second.running == 0) {
      // What was written while the covering round ran may have missed it.
      again = it->second.again && !live_->shut;
      live_->rounds.erase(it);
    }
    const auto now = std::chrono::steady_clock::now();
    auto waiting = live_->deferred.find(ns);
    if (waiting != live_->deferred.end() && !live_->shut &&
        !live_->ours_covering(ns, now, [](const gossip::NodeId&) { return true; })) {
      deferred.swap(waiting->second);
      live_->deferred.erase(waiting);
    }
  }
  // Outside the lock: a woken waiter looks at the rounds again.
  live_->round_ended.notify_all();
  if (again) run_round(ns, peer);
  for (const gossip::NodeId& other : deferred) run_round(ns, other);
}

std::optional<std::chrono::steady_clock::time_point> Docs::round_to_wait_for(const NamespaceId& ns) {
  // Two rounds at once bring the same entries twice, each checked and
  // offered to the store: a node that meets two peers at once, or a peer
  // that opens a round as ours with it starts, took a large document twice
  // over. The peer's round waits for ours with a node of larger id than
  // this one, itself included, and then finds little left to carry: a
  // round only ever waits for one served by a larger id, so no ring of
  // nodes waits on itself. A round of ours held up by a peer gone away is
  // waited for at most the cover.
  std::lock_guard lock(live_->mu);
  return live_->ours_covering(ns, std::chrono::steady_clock::now(),
                             [&](const gossip::NodeId& other) { return parts_.self < other; });
}

runtime::Task<bool> Docs::wait_for_rounds(NamespaceId ns) {
  for (bool waited = false;; waited = true) {
    std::optional<runtime::Condition::Waiter> waiter;
    {
      // Subscribed before looking, so a round that ends meanwhile wakes it.
      std::lock_guard lock(live_->mu);
      waiter = live_->round_ended.subscribe();
    }
    const auto until = round_to_wait_for(ns);
    if (!until) co_return waited;
    (void)co_await runtime::timeout_at(*until, waiter->wait());
  }
}

void Docs::run_round(const NamespaceId& ns, const gossip::NodeId& peer) {
  if (!begin_round(ns, peer, /*asked=*/true)) return;
  auto self = shared_from_this();
  gossip::detach(parts_.executor,
      [self, ns, peer]() -> runtime::Task<void> {
        LiveEvent done{LiveEvent::Kind::kSyncFinished};
        done.peer = peer;
        done.started = std::chrono::system_clock::now();
        auto learnt = std::make_shared<std::size_t>(0);
        auto link = co_await self->parts_.dialer->dial(peer, kAlpn);
        Status round = link ? ok() : fail(link.error());
        if (link) {
          // Arguments are named first: temporaries inside an awaited call
          // are not safe with this compiler.
          sync::OnInsert on_insert = [self, peer, learnt](const SignedEntry& e) {
            ++*learnt;
            self->remote_insert(e, peer);
          };
          auto store = self->store_;
          round = co_await sync::initiate(store, ns, **link, on_insert, self->parts_.reconcile);
        }
        // The round is over once the exchange is: report it before the
        // stream winds down, which can take a while on a slow peer.
        done.finished = std::chrono::system_clock::now();
        if (!round) done.error = round.error().message();
        self->emit(ns, std::move(done));
        self->end_round(ns, peer, /*ours=*/true);
        if (*learnt > 0) self->announce_change(ns);
        if (!link) co_return;
        // After a failure nothing is left worth delivering and the peer may
        // be gone: waiting for it to take our last bytes would hold the link.
        if (round) {
          co_await (*link)->finish();
        } else {
          (*link)->close();
        }
      });
}

void Docs::accept(std::unique_ptr<gossip::Link> incoming) {
  std::shared_ptr<gossip::Link> link(std::move(incoming));
  auto self = shared_from_this();
  gossip::detach(parts_.executor,
      [self, link]() -> runtime::Task<void> {
        gossip::NodeId peer = link->peer();
        std::optional<NamespaceId> opened;
        auto learnt = std::make_shared<std::size_t>(0);
        auto started = std::chrono::system_clock::now();
        std::function<std::optional<sync::OnInsert>(const NamespaceId&)> on_open =
            [&](const NamespaceId& ns) -> std::optional<sync::OnInsert> {
          if (self->was_left(ns)) return std::nullopt;
          opened = ns;
          (void)self->begin_round(ns, peer, /*asked=*/false);
          return [self, peer, learnt](const SignedEntry& e) {
            ++*learnt;
            self->remote_insert(e, peer);
          };
        };
        std::function<runtime::Task<bool>(const NamespaceId&)> before_turns = [&](const NamespaceId& ns) {
          return self->wait_for_rounds(ns);
        };
        auto store = self->store_;
        auto round = co_await sync::respond(store, *link, on_open, self->parts_.reconcile, before_turns);
        if (opened) {
          LiveEvent done{LiveEvent::Kind::kSyncFinished};
          done.peer = peer;
          done.started = started;
          done.finished = std::chrono::system_clock::now();
          if (!round) done.error = round.error().message();
          self->emit(*opened, std::move(done));
          self->end_round(*opened, peer, /*ours=*/false);
          if (*learnt > 0) self->announce_change(*opened);
        }
        // Even a refused round ends with our abort frame, which the peer
        // should read before the link goes.
        co_await link->finish();
      });
}

void Docs::pump_topic(const NamespaceId& ns, runtime::Receiver<gossip::Event> events) {
  auto self = shared_from_this();
  gossip::detach(parts_.executor,
      [self, ns, events = std::move(events)]() mutable -> runtime::Task<void> {
        while (auto event = co_await events.recv()) {
          switch (event->kind) {
            case gossip::Event::Kind::kReceived: {
              auto push = decode_push(event->content);
              if (!push) break;
              if (auto* entry = std::get_if<SignedEntry>(&*push)) {
                // Pushes of other documents or forged ones are dropped. The
                // watchers hear of it first, so whoever waits for its content
                // fetches it while the signatures are checked.
                if (entry->entry.namespace_id != ns) break;
                self->pushed(*entry, event->peer);
                if (!entry->verify()) break;
                InsertBatch stored = self->store_->insert_checked(std::span(&*entry, 1));
                if (stored.stopped && stored.outcomes.front() == InsertOutcome::kInserted)
                  self->remote_insert(*entry, event->peer);
              } else {
                // A node learnt entries in a round; whoever now differs from
                // it catches up with it.
                const auto& changed = std::get<Changed>(*push);
                auto mine = whole_fingerprint(*self->store_, ns);
                if (mine && *mine != changed.fingerprint && changed.origin != self->parts_.self) {
                  self->run_round(ns, changed.origin);
                }
              }
              break;
            }
            case gossip::Event::Kind::kNeighborUp:
              self->emit(ns, LiveEvent{LiveEvent::Kind::kNeighborUp, {}, event->peer});
              // One side of each pair starts the round, so a meeting costs one.
              if (self->parts_.self < event->peer) self->run_round(ns, event->peer);
              break;
            case gossip::Event::Kind::kNeighborDown:
              self->emit(ns, LiveEvent{LiveEvent::Kind::kNeighborDown, {}, event->peer});
              break;
            case gossip::Event::Kind::kLagged:
              break;  // missed pushes come back in the next round
          }
        }
      });
}

void Docs::shutdown() {
  std::map<NamespaceId, Live::PerDoc> docs;
  {
    std::lock_guard lock(live_->mu);
    live_->shut = true;
    docs.swap(live_->docs);
  }
  for (auto& [ns, d] : docs) {
    if (d.topic) d.topic->leave();
  }
}

Result<SignedEntry> Doc::set_bytes(const AuthorId& author, ByteView key, ByteView value) const {
  if (value.empty()) return set_hash(author, key, core::blake3::empty_hash(), 0);
  const std::shared_ptr<blobs::Store>& blobs = docs_->parts_.blobs;
  if (!blobs) return fail("no blob store to keep the content in");
  if (blobs::group_count(value.size()) != 1) {
    const ContentHash hash = QUOR_TRY(blobs->add_bytes(value));
    return set_hash(author, key, hash, value.size());
  }
  // A body of one group (a message) is stored first, committed behind the
  // disk and kept in memory, so the peers told of its entry can fetch it at
  // once and an entry is never held here without its body. The entry goes
  // to them once committed: never one a failed write leaves out.
  const ContentHash hash = QUOR_TRY(blobs->add_bytes_behind(value));
  auto entry = QUOR_TRY(docs_->store_->write(ns_, author, key, hash, value.size()));
  docs_->local_insert(entry);
  return entry;
}

Result<std::vector<SignedEntry>> Doc::set_many(const AuthorId& author, std::span<const KeyValue> writes) const {
  std::vector<LocalWrite> entries;
  std::vector<blobs::WholeBlob> small;
  entries.reserve(writes.size());
  for (const KeyValue& w : writes) {
    ContentHash hash = core::blake3::empty_hash();
    if (!w.value.empty()) {
      if (!docs_->parts_.blobs) return fail("no blob store to keep the content in");
      if (blobs::group_count(w.value.size()) == 1) {
        hash = core::blake3::hash(w.value);
        small.push_back(blobs::WholeBlob{hash, w.value});
      } else {
        hash = QUOR_TRY(docs_->parts_.blobs->add_bytes(w.value));
      }
    }
    entries.push_back(LocalWrite{w.key, hash, w.value.size()});
  }
  if (!small.empty()) QUOR_TRY(docs_->parts_.blobs->add_many(small));
  auto written = QUOR_TRY(docs_->store_->write_many(ns_, author, entries));
  for (const SignedEntry& e : written) docs_->local_insert(e);
  return written;
}

Result<SignedEntry> Doc::set_hash(const AuthorId& author, ByteView key, const ContentHash& hash,
                                  std::uint64_t len) const {
  auto entry = QUOR_TRY(docs_->store_->write(ns_, author, key, hash, len));
  docs_->local_insert(entry);
  return entry;
}

Result<SignedEntry> Doc::delete_key(const AuthorId& author, ByteView key) const {
  return set_hash(author, key, core::blake3::empty_hash(), 0);
}

Result<std::size_t> Doc::delete_prefix(const AuthorId& author, ByteView prefix) const {
  auto written = QUOR_TRY(docs_->store_->delete_prefix(ns_, author, prefix));
  for (const SignedEntry& e : written) docs_->local_insert(e);
  return written.size();
}

Result<std::optional<SignedEntry>> Doc::get_exact(const AuthorId& author, ByteView key, bool include_empty) const {
  return docs_->store_->get_exact(ns_, author, key, include_empty);
}

Result<QueryStream> Doc::query(Query query) const { return docs_->store_->query(ns_, std::move(query)); }

Result<std::vector<AuthorId>> Doc::authors() const { return docs_->store_->authors(ns_); }

Status Doc::set_download_policy(const DownloadPolicy& policy) const {
  return docs_->store_->set_download_policy(ns_, policy);
}

Result<DownloadPolicy> Doc::download_policy() const { return docs_->store_->download_policy(ns_); }

Result<std::optional<NamespaceSecret>> Doc::secret() const { return docs_->store_->namespace_secret(ns_); }

Result<CapabilityKind> Doc::capability() const {
  auto held = QUOR_TRY(docs_->store_->capability(ns_));
  if (!held) return fail("document not held");
  return *held;
}

Result<runtime::Receiver<LiveEvent>> Doc::subscribe() const {
  auto [tx, rx] = runtime::unbounded_channel<LiveEvent>();
  std::lock_guard lock(docs_->live_->mu);
  if (docs_->live_->shut) return fail("the document engine has shut down");
  docs_->live_->docs[ns_].subscribers.push_back(std::move(tx));
  return std::move(rx);
}

Status Doc::on_pushed(std::shared_ptr<const PushedFn> fn) const {
  std::lock_guard lock(docs_->live_->mu);
  if (docs_->live_->shut) return fail("the document engine has shut down");
  docs_->live_->docs[ns_].pushed.push_back(std::move(fn));
  return ok();
}

Result<DocTicket> Doc::share(CapabilityKind mode, AddrInfoOptions addresses) const {
  auto tickets = QUOR_TRY(docs_->share(std::span(&ns_, 1), mode, addresses));
  return std::move(tickets.front());
}

runtime::Task<Status> Doc::start_sync(std::vector<net::NodeAddr> addrs) const {
  auto held = docs_->store_->capability(ns_);
  if (!held) co_return fail(held.error());
  if (!*held) co_return fail("document not held");
  std::vector<gossip::NodeId> peers;
  for (const net::NodeAddr& addr : addrs) {
    if (addr.node_id == docs_->parts_.self) continue;
    if (docs_->parts_.endpoint.valid() && addr.is_dialable()) docs_->parts_.endpoint.add_node_addr(addr);
    if (std::find(peers.begin(), peers.end(), addr.node_id) == peers.end()) peers.push_back(addr.node_id);
  }
  std::optional<gossip::TopicSender> running;
  {
    std::lock_guard lock(docs_->live_->mu);
    if (docs_->live_->shut) co_return fail("the document engine has shut down");
    auto& d = docs_->live_->docs[ns_];
    d.left = false;
    if (d.topic) {
      running = d.topic;
    } else {
      auto sub = docs_->parts_.gossip->subscribe(topic_of(ns_), peers);
      if (!sub) co_return fail(sub.error());
      d.topic = sub->sender;
      docs_->pump_topic(ns_, std::move(sub->events));
    }
  }
  if (running) {
    auto joined = co_await running->join_peers(peers);
    if (!joined) co_return fail(joined.error());
  }
  for (const gossip::NodeId& peer : peers) docs_->run_round(ns_, peer);
  co_return ok();
}

Status Doc::leave() const {
  std::optional<gossip::TopicSender> topic;
  {
    std::lock_guard lock(docs_->live_->mu);
    auto it = docs_->live_->docs.find(ns_);
    if (it == docs_->live_->docs.end() || !it->second.topic) return ok();
    topic = std::move(it->second.topic);
    it->second.topic.reset();
    it->second.left = true;
  }
  topic->leave();
  return ok();
}

}  // namespace quor::platform::docs
