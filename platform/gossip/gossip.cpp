#include "platform/gossip/gossip.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>

#include "core/blake3.h"
#include "platform/gossip/detach.h"
#include "platform/gossip/wire.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::gossip {
namespace {

using SteadyTime = std::chrono::steady_clock;

// Room for a frame's kind, topic and length besides the message.
constexpr std::size_t kFrameOverhead = 64;
// Members named in one list of peers; more are ignored, so one frame's work
// is bounded.
constexpr std::size_t kPeersPerFrame = 8;
constexpr std::size_t kMaxPeersRead = 16;
// Announced messages awaited at once, and announcers remembered for each.
constexpr std::size_t kMaxAwaited = 1024;
constexpr std::size_t kMaxAnnouncers = 4;
// Suspects kept per topic, and how often each is asked again before it is
// taken for gone: at the probe's pace, for about two minutes.
constexpr std::size_t kMaxSuspects = 8;
constexpr int kSuspectAsks = 12;

using MessageId = core::blake3::Hash;

class SteadyClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  runtime::Task<void> sleep(std::chrono::milliseconds duration) override { co_await runtime::sleep(duration); }
};

struct PeerState {
  std::vector<std::shared_ptr<LinkState>> links;
  bool dialing = false;
  std::vector<Bytes> waiting;  // frames queued while the link is being opened
  // It sent a frame only newer engines send, so it asks for what is only
  // announced to it; older ones must always be pushed to.
  bool announces = false;
  // It sent kSince, so it reads several hashes in one announcement.
  bool batches = false;
};

struct TopicState {
  runtime::Sender<Event> events;
  // Each neighbour with the serial of the link it last joined over: a join
  // over another link is the peer meeting us afresh (it restarted, or its
  // link dropped and it dialled again), which the subscriber hears of too.
  std::map<NodeId, std::uint64_t> neighbours;
  std::set<NodeId> pending;  // asked to be neighbours, no answer yet
  std::set<NodeId> passive;  // other members known, to ask when one is needed
  std::set<NodeId> lazy;     // neighbours messages are announced to, not pushed
  // Neighbours whose probes went unanswered, with the asks left: a peer cut
  // off by a partition looks crashed, and once the network heals only asking
  // it again joins the two sides, each of which has neighbours enough.
  std::map<NodeId, int> suspects;
  // Lives as long as the subscription; the task that asks suspects again
  // ends with it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  Clock::time_point since{};  // when we subscribed
  // Neighbours that came up, for the one exchange of recent messages each
  // meeting allows: whose kSince we still answer, and how many hashes we
  // still take from each in kRecent. A peer cannot make us send or await
  // more by asking again.
  std::set<NodeId> since_due;
  std::map<NodeId, std::size_t> recent_room;
  // Hashes waiting to be announced to each neighbour that takes several in
  // one frame, until the next tick.
  std::map<NodeId, Bytes> announcing;
  bool flush_due = false;
  bool lagged = false;
};

const NodeId& key_of(const NodeId& n) { return n; }
const NodeId& key_of(const std::pair<const NodeId, std::uint64_t>& neighbour) { return neighbour.first; }

template <class Container>
const NodeId& pick(const Container& from, std::mt19937_64& rng) {
  auto it = from.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(rng() % from.size()));
  return key_of(*it);
}

// The frames a link's writer holds: queued, or being sent. Shared with the
// writer, which must not keep the link's queue open by holding its state.
struct Backlog {
  std::mutex mu;
  std::size_t frames = 0;
};

}  // namespace

struct LinkState {
  std::shared_ptr<Link> link;
  runtime::Sender<Bytes> out;
  std::uint64_t serial = 0;  // unique per link of this node
  std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
  // When a frame last came in on it, read by the probe without the lock.
  std::atomic<Clock::time_point::rep> heard{0};
  bool ended = false;  // forgotten; under the lock

  void hear(Clock::time_point at) { heard.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point last_heard() const {
    return Clock::time_point(Clock::time_point::duration(heard.load(std::memory_order_relaxed)));
  }

  // With `at_once`, a frame goes out on the caller's thread when the writer
  // holds nothing that must go first and the link takes it without waiting:
  // the writer's wake-up would cost tens of microseconds. Otherwise it waits
  // its turn in the queue, and a full queue drops it: the peer is too slow.
  void push(Bytes frame, bool at_once) {
    std::lock_guard lock(backlog->mu);
    if (at_once && backlog->frames == 0 && link->try_send(frame)) return;
    if (!out.try_send(std::move(frame))) ++backlog->frames;
  }
};

// A message kept to answer grafts and to name in kRecent.
struct Kept {
  TopicId topic{};
  Bytes payload;
  Clock::time_point at{};  // when it arrived or was published
};

struct Gossip::Impl {
  std::mutex mu;
  bool shut = false;
  std::uint64_t next_serial = 0;
  std::map<NodeId, PeerState> peers;
  std::map<TopicId, TopicState> topics;
  std::unordered_map<core::blake3::Hash, SteadyTime::time_point> seen;
  std::deque<std::pair<SteadyTime::time_point, core::blake3::Hash>> seen_order;
  std::unordered_map<MessageId, Kept> kept;
  std::deque<MessageId> kept_order;  // oldest first
  std::unordered_map<MessageId, std::vector<NodeId>> awaited;  // announced, not arrived: by whom
  // Messages asked for, with the neighbour asked, until the push arrives too.
  std::unordered_map<MessageId, NodeId> grafted;
  std::deque<MessageId> grafted_order;
  std::mt19937_64 rng;

  static MessageId id_of(const TopicId& topic, ByteView payload) {
    return core::blake3::Hasher().update(topic).update(payload).finalize();
  }

  void keep(const TopicId& topic, const MessageId& id, const Bytes& payload, Clock::time_point at,
            const Config& config) {
    if (!kept.try_emplace(id, Kept{topic, payload, at}).second) return;
    kept_order.push_back(id);
    while (kept_order.size() > config.max_kept) {
      kept.erase(kept_order.front());
      kept_order.pop_front();
    }
  }

  // To the neighbours but `except`: pushed along the tree, announced on the
  // other links. True when announcements wait for a tick not yet set.
  bool spread(const TopicId& topic, TopicState& t, const NodeId* except, const MessageId& id, const Bytes& payload,
              const Config& config);
  void flush_announcements(const TopicId& topic, TopicState& t, const Config& config);

  void forget_neighbour(const TopicId& topic, TopicState& t, const NodeId& peer) {
    t.lazy.erase(peer);
    t.since_due.erase(peer);
    t.recent_room.erase(peer);
    t.announcing.erase(peer);
    if (t.neighbours.erase(peer)) emit(topic, t, Event{Event::Kind::kNeighborDown, peer, {}});
  }

  // A member worth asking later, unless it is already ours or asked.
  void remember(TopicState& t, const NodeId& peer, const NodeId& self, const Config& config) {
    if (peer == self || t.neighbours.contains(peer) || t.pending.contains(peer)) return;
    t.passive.insert(peer);
    if (t.passive.size() > config.max_passive) {
      NodeId out = pick(t.passive, rng);
      if (out != peer) t.passive.erase(out);
    }
  }

  // Some members we know, for `to` to ask when it needs a neighbour; none
  // when we know no other.
  std::optional<Bytes> peer_list(const TopicId& topic, const TopicState& t, const NodeId& to) {
    std::vector<NodeId> known;
    auto add = [&](const auto& members) {
      for (const auto& member : members) {
        if (key_of(member) != to) known.push_back(key_of(member));
      }
    };
    add(t.neighbours);
    add(t.pending);
    add(t.passive);
    if (known.empty()) return std::nullopt;
    std::shuffle(known.begin(), known.end(), rng);
    known.resize(std::min(known.size(), kPeersPerFrame));
    Bytes payload;
    for (const NodeId& n : known) payload.insert(payload.end(), n.begin(), n.end());
    return encode(Frame{Frame::Kind::kPeers, topic, std::move(payload)});
  }

  // Asks `peer` to be a neighbour, and names the members we know: the list
  // also tells a newer engine that we take announcements. True when a dial
  // must be started.
  bool ask(const TopicId& topic, const TopicState& t, const NodeId& peer, const Config& config);

  // Opens the exchange of recent messages with a neighbour that came up.
  void met(const TopicId& topic, TopicState& t, const NodeId& peer, Clock::time_point now, const Config& config);
  // Names to `to` the topic's kept messages that arrived within `within`.
  void name_recent(const TopicId& topic, const NodeId& to, std::chrono::milliseconds within, Clock::time_point now,
                   const Config& config);

  // Asks passive members until the topic has its least number of neighbours,
  // counting those asked; adds the peers that must be dialled to `to_dial`.
  void repair(const TopicId& topic, TopicState& t, const Config& config, std::vector<NodeId>& to_dial);

  // True the first time a message is met within the time-to-live.
  bool first_sight(const MessageId& id, const Config& config) {
    auto now = SteadyTime::now();
    while (!seen_order.empty() &&
           (seen_order.front().first + config.seen_ttl < now || seen_order.size() > config.max_seen)) {
      auto it = seen.find(seen_order.front().second);
      if (it != seen.end() && it->second == seen_order.front().first) seen.erase(it);
      seen_order.pop_front();
    }
    auto [it, fresh] = seen.try_emplace(id, now);
    if (!fresh && it->second + config.seen_ttl >= now) return false;
    it->second = now;
    seen_order.emplace_back(now, id);
    return true;
  }

  // Delivers to the subscriber; a full queue drops the event and the next
  // delivery says so first. A subscriber that went away leaves the topic.
  void emit(const TopicId& topic, TopicState& t, Event event) {
    if (t.lagged) {
      auto refused = t.events.try_send(Event{Event::Kind::kLagged, {}, {}});
      if (refused && refused->full()) return;
      t.lagged = false;
    }
    auto refused = t.events.try_send(std::move(event));
    if (refused && refused->full()) t.lagged = true;
    (void)topic;
  }
};

std::shared_ptr<Gossip> Gossip::start(runtime::Executor executor, NodeId self, std::shared_ptr<Dialer> dialer,
                                      Config config, std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SteadyClock>();
  return std::shared_ptr<Gossip>(new Gossip(std::move(executor), self, std::move(dialer), config, std::move(clock)));
}

Gossip::Gossip(runtime::Executor executor, NodeId self, std::shared_ptr<Dialer> dialer, Config config,
               std::shared_ptr<Clock> clock)
    : executor_(std::move(executor)),
      self_(self),
      dialer_(std::move(dialer)),
      config_(config),
      clock_(std::move(clock)),
      impl_(std::make_unique<Impl>()) {
  // Seeded from the node, so a simulated run repeats itself.
  std::seed_seq seed(self_.begin(), self_.end());
  impl_->rng.seed(seed);
}

Gossip::~Gossip() = default;

namespace {

// Frames towards `peer`: on its open link, or queued while one is opened.
// Needs the lock. Returns true when a dial must be started.
bool queue_frame(std::map<NodeId, PeerState>& peers, const NodeId& peer, Bytes frame, std::size_t limit,
                 bool at_once = true) {
  PeerState& p = peers[peer];
  if (!p.links.empty()) {
    p.links.front()->push(std::move(frame), at_once);
    return false;
  }
  if (p.waiting.size() < limit) p.waiting.push_back(std::move(frame));
  if (p.dialing) return false;
  p.dialing = true;
  return true;
}

// To every neighbour but `except`. Only the last one's frame may go on this
// thread, once the other writers are woken: their wake-ups overlap with its
// send, and the lock is not held through a send for each neighbour in turn.
void fan_out(std::map<NodeId, PeerState>& peers, const std::vector<NodeId>& to, const Bytes& frame,
             std::size_t limit) {
  for (std::size_t i = 0; i < to.size(); ++i) {
    (void)queue_frame(peers, to[i], frame, limit, /*at_once=*/i + 1 == to.size());
  }
}

// Hashes in one frame that names several: as many as its largest payload holds.
std::size_t hashes_per_frame(const Config& config) {
  return std::max<std::size_t>(1, config.max_message_size / MessageId::Bytes32().size());
}

// Calls `on` with each 32-byte hash of a frame that names them one after
// another, at most `limit` of them.
template <class On>
void for_each_hash(const Bytes& payload, std::size_t limit, On on) {
  MessageId::Bytes32 id;
  for (std::size_t at = 0; at + id.size() <= payload.size() && limit > 0; at += id.size(), --limit) {
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
    on(MessageId(id));
  }
}

std::vector<NodeId> all_but(const std::map<NodeId, std::uint64_t>& neighbours, const NodeId* except) {
  std::vector<NodeId> to;
  for (const auto& [n, link] : neighbours) {
    if (!except || n != *except) to.push_back(n);
  }
  return to;
}

}  // namespace

bool Gossip::Impl::spread(const TopicId& topic, TopicState& t, const NodeId* except, const MessageId& id,
                          const Bytes& payload, const Config& config) {
  std::vector<NodeId> pushed, announced;
  for (const NodeId& n : all_but(t.neighbours, except)) {
    if (!t.lazy.contains(n)) {
      pushed.push_back(n);
    } else if (config.announce_tick.count() > 0 && peers[n].batches) {
      // An announcement alone costs a frame's overhead for 32 bytes.
      Bytes& waiting = t.announcing[n];
      waiting.insert(waiting.end(), id.view().begin(), id.view().end());
      if (waiting.size() >= hashes_per_frame(config) * id.view().size()) {
        (void)queue_frame(peers, n, encode(Frame{Frame::Kind::kAnnounce, topic, std::move(waiting)}), config.link_queue);
        t.announcing.erase(n);
      }
    } else {
      announced.push_back(n);
    }
  }
  fan_out(peers, announced, encode(Frame{Frame::Kind::kAnnounce, topic, Bytes(id.view().begin(), id.view().end())}),
          config.link_queue);
  fan_out(peers, pushed, encode(Frame{Frame::Kind::kMessage, topic, payload}), config.link_queue);
  if (t.announcing.empty() || t.flush_due) return false;
  t.flush_due = true;
  return true;
}

void Gossip::Impl::flush_announcements(const TopicId& topic, TopicState& t, const Config& config) {
  t.flush_due = false;
  for (auto& [n, hashes] : t.announcing) {
    (void)queue_frame(peers, n, encode(Frame{Frame::Kind::kAnnounce, topic, std::move(hashes)}), config.link_queue);
  }
  t.announcing.clear();
}

void Gossip::Impl::repair(const TopicId& topic, TopicState& t, const Config& config, std::vector<NodeId>& to_dial) {
  while (t.neighbours.size() + t.pending.size() < config.min_neighbours && !t.passive.empty()) {
    NodeId peer = pick(t.passive, rng);
    t.passive.erase(peer);
    t.pending.insert(peer);
    if (ask(topic, t, peer, config)) to_dial.push_back(peer);
  }
}

bool Gossip::Impl::ask(const TopicId& topic, const TopicState& t, const NodeId& peer, const Config& config) {
  bool dial = queue_frame(peers, peer, encode(Frame{Frame::Kind::kJoin, topic, {}}), config.link_queue);
  if (auto list = peer_list(topic, t, peer)) (void)queue_frame(peers, peer, std::move(*list), config.link_queue);
  return dial;
}

void Gossip::Impl::met(const TopicId& topic, TopicState& t, const NodeId& peer, Clock::time_point now,
                       const Config& config) {
  t.since_due.insert(peer);
  t.recent_room[peer] = config.max_kept;
  // Sent even by a member of a moment: it also tells the peer that we take
  // several hashes in one announcement.
  auto member_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.since);
  wire::Writer since;
  since.varint(static_cast<std::uint64_t>(member_for.count()));
  (void)queue_frame(peers, peer, encode(Frame{Frame::Kind::kSince, topic, since.take()}), config.link_queue);
}

void Gossip::Impl::name_recent(const TopicId& topic, const NodeId& to, std::chrono::milliseconds within,
                               Clock::time_point now, const Config& config) {
  within = std::min<std::chrono::milliseconds>(within, config.offer_window);
  const std::size_t per_frame = hashes_per_frame(config);
  Bytes hashes;
  auto flush = [&] {
    if (hashes.empty()) return;
    (void)queue_frame(peers, to, encode(Frame{Frame::Kind::kRecent, topic, std::move(hashes)}), config.link_queue);
    hashes.clear();
  };
  for (auto it = kept_order.rbegin(); it != kept_order.rend(); ++it) {
    const Kept& k = kept.at(*it);
    if (now - k.at > within) break;
    if (k.topic != topic) continue;
    hashes.insert(hashes.end(), it->view().begin(), it->view().end());
    if (hashes.size() == per_frame * it->view().size()) flush();
  }
  flush();
}

Result<Subscription> Gossip::subscribe(const TopicId& topic, std::vector<NodeId> bootstrap) {
  auto [tx, rx] = runtime::channel<Event>(config_.event_capacity);
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut) return fail("the broadcast has shut down");
    auto it = impl_->topics.find(topic);
    if (it != impl_->topics.end() && !it->second.events.is_closed()) {
      return fail("already subscribed to this topic");
    }
    TopicState state;
    state.events = std::move(tx);
    state.since = clock_->now();
    ask_suspects(topic, state.alive);
    impl_->topics[topic] = std::move(state);
  }
  join(topic, bootstrap);
  return Subscription{TopicSender(shared_from_this(), topic), std::move(rx)};
}

void Gossip::ask_suspects(const TopicId& topic, std::weak_ptr<bool> alive) {
  detach(executor_, [weak = weak_from_this(), topic, alive, clock = clock_,
                     every = 4 * config_.probe_after]() -> runtime::Task<void> {
    for (;;) {
      co_await clock->sleep(every);
      auto self = weak.lock();
      if (!self || alive.expired()) co_return;
      std::vector<NodeId> to_dial;
      {
        std::lock_guard lock(self->impl_->mu);
        auto it = self->impl_->topics.find(topic);
        if (self->impl_->shut || it == self->impl_->topics.end()) co_return;
        TopicState& t = it->second;
        for (auto s = t.suspects.begin(); s != t.suspects.end();) {
          const NodeId peer = s->first;
          if (t.neighbours.contains(peer) || --s->second < 0) {
            s = t.suspects.erase(s);
            continue;
          }
          ++s;
          if (t.pending.contains(peer)) continue;
          t.passive.erase(peer);
          t.pending.insert(peer);
          if (self->impl_->ask(topic, t, peer, self->config_)) to_dial.push_back(peer);
        }
      }
      self->dial(to_dial);
    }
  });
}

void Gossip::join(const TopicId& topic, const std::vector<NodeId>& peers) {
  std::vector<NodeId> to_dial;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->topics.find(topic);
    if (impl_->shut || it == impl_->topics.end()) return;
    std::vector<NodeId> asked;
    for (const NodeId& peer : peers) {
      if (peer == self_ || it->second.neighbours.contains(peer) || it->second.pending.contains(peer)) continue;
      it->second.passive.erase(peer);
      it->second.pending.insert(peer);
      asked.push_back(peer);
    }
    for (const NodeId& peer : asked) {
      if (impl_->ask(topic, it->second, peer, config_)) to_dial.push_back(peer);
    }
  }
  dial(to_dial);
}

void Gossip::dial(const std::vector<NodeId>& peers) {
  for (const NodeId& peer : peers) {
    auto self = shared_from_this();
    detach(executor_,
        [self, peer]() -> runtime::Task<void> {
          auto link = co_await self->dialer_->dial(peer, kAlpn);
          if (!link) {
            std::vector<NodeId> more;
            {
              std::lock_guard lock(self->impl_->mu);
              auto it = self->impl_->peers.find(peer);
              if (it != self->impl_->peers.end() && it->second.links.empty()) {
                self->impl_->peers.erase(it);
                more = self->drop_peer(peer);
              }
            }
            self->dial(more);
            co_return;
          }
          self->accept(std::move(*link));
        });
  }
}

void Gossip::accept(std::unique_ptr<Link> incoming) {
  std::shared_ptr<Link> link(std::move(incoming));
  NodeId peer = link->peer();
  auto [tx, rx] = runtime::channel<Bytes>(config_.link_queue);
  auto state = std::make_shared<LinkState>();
  state->link = link;
  state->out = std::move(tx);
  state->hear(clock_->now());
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut || peer == self_) {
      link->close();
      return;
    }
    state->serial = ++impl_->next_serial;
    PeerState& p = impl_->peers[peer];
    // The newest link first: frames go on it. An older one may be dead
    // without our knowing (the peer was killed and came back), and what went
    // on it would be lost until its idle limit ends it.
    p.links.insert(p.links.begin(), state);
    p.dialing = false;
    for (Bytes& frame : p.waiting) state->push(std::move(frame), /*at_once=*/true);
    p.waiting.clear();
  }
  auto self = shared_from_this();
  // Writer: drains the link's queue until the queue closes or a send fails.
  detach(executor_,
      [link, backlog = state->backlog, rx = std::move(rx)]() mutable -> runtime::Task<void> {
        while (auto frame = co_await rx.recv()) {
          auto sent = co_await link->send(*frame);
          {
            std::lock_guard lock(backlog->mu);
            --backlog->frames;
          }
          if (!sent) {
            link->close();
            co_return;
          }
        }
        co_await link->finish();
      });
  // Reader: handles frames until the link ends, then forgets it.
  detach(executor_,
      [self, state, peer]() -> runtime::Task<void> {
        std::size_t max_frame = self->config_.max_message_size + kFrameOverhead;
        for (;;) {
          auto frame = co_await state->link->recv(max_frame);
          if (!frame || !*frame) break;
          state->hear(self->clock_->now());
          auto decoded = decode_frame(**frame, self->config_.max_message_size);
          if (!decoded) continue;  // oversized or damaged: dropped, the link stays
          self->dial(self->handle(peer, state->serial, std::move(*decoded)));
        }
        self->drop_link(peer, state);
      });
  probe(peer, state);
}

void Gossip::probe(const NodeId& peer, std::shared_ptr<LinkState> state) {
  detach(executor_, [weak = weak_from_this(), peer, state, clock = clock_,
                     quiet = config_.probe_after]() -> runtime::Task<void> {
    std::optional<Clock::time_point> probed;
    auto wait = quiet;
    for (;;) {
      co_await clock->sleep(wait);
      auto self = weak.lock();
      if (!self) co_return;
      const Clock::time_point now = clock->now(), heard = state->last_heard();
      std::lock_guard lock(self->impl_->mu);
      if (self->impl_->shut || state->ended) co_return;
      if (probed && heard < *probed) {
        // Unanswered: the reader sees the link end and the overlay repairs.
        for (auto& [topic, t] : self->impl_->topics) {
          if (t.neighbours.contains(peer) && t.suspects.size() < kMaxSuspects) t.suspects[peer] = kSuspectAsks;
        }
        state->link->close();
        co_return;
      }
      probed.reset();
      wait = quiet;
      if (now - heard < quiet) {
        wait = std::chrono::ceil<std::chrono::milliseconds>(quiet - (now - heard));
        continue;
      }
      // Only engines that speak the newer frames answer; an older one keeps
      // its link until the connection's own idle limit.
      auto p = self->impl_->peers.find(peer);
      if (p == self->impl_->peers.end() || !p->second.announces) continue;
      for (const auto& [topic, t] : self->impl_->topics) {
        if (!t.neighbours.contains(peer)) continue;
        state->push(encode(Frame{Frame::Kind::kPing, topic, {}}), /*at_once=*/true);
        probed = now;
        break;
      }
    }
  });
}

std::vector<NodeId> Gossip::handle(const NodeId& from, std::uint64_t link, Frame frame) {
  std::vector<NodeId> to_dial;
  std::lock_guard lock(impl_->mu);
  if (impl_->shut) return to_dial;
  if (frame.kind >= Frame::Kind::kPeers) impl_->peers[from].announces = true;
  if (frame.kind >= Frame::Kind::kSince) impl_->peers[from].batches = true;
  if (frame.kind == Frame::Kind::kPing) {
    // Answered on the link asked over: it is that link whose life is in question.
    for (const auto& state : impl_->peers[from].links) {
      if (state->serial == link) state->push(encode(Frame{Frame::Kind::kPong, frame.topic, {}}), /*at_once=*/true);
    }
    return to_dial;
  }
  if (frame.kind == Frame::Kind::kPong) return to_dial;  // arriving was all it had to say
  auto it = impl_->topics.find(frame.topic);
  auto send = [&](const NodeId& to, Bytes bytes) { (void)queue_frame(impl_->peers, to, std::move(bytes), config_.link_queue); };
  auto reply = [&](Frame::Kind kind) { send(from, encode(Frame{kind, frame.topic, {}})); };
  if (it == impl_->topics.end()) {
    if (frame.kind == Frame::Kind::kJoin || frame.kind == Frame::Kind::kAccept) reply(Frame::Kind::kLeave);
    return to_dial;
  }
  TopicState& t = it->second;
  auto message_id = [&]() -> std::optional<MessageId> {
    MessageId::Bytes32 id;
    if (frame.payload.size() != id.size()) return std::nullopt;
    std::copy(frame.payload.begin(), frame.payload.end(), id.begin());
    return MessageId(id);
  };
  switch (frame.kind) {
    case Frame::Kind::kJoin:
    case Frame::Kind::kAccept: {
      t.pending.erase(from);
      t.passive.erase(from);
      auto known = t.neighbours.find(from);
      bool came_up = known == t.neighbours.end() || known->second != link;
      if (known != t.neighbours.end() && known->second != link) {
        // Met again over a new link: it may have restarted and forgotten
        // which of our links it pruned, so it is pushed to until it says.
        known->second = link;
        t.lazy.erase(from);
        impl_->emit(frame.topic, t, Event{Event::Kind::kNeighborUp, from, {}});
      } else if (known == t.neighbours.end()) {
        t.neighbours.emplace(from, link);
        impl_->emit(frame.topic, t, Event{Event::Kind::kNeighborUp, from, {}});
        // We asked for an accepted neighbour, so it counts even past the
        // bound. A joiner past it takes the place of a random neighbour, who
        // is told whom else to ask.
        if (frame.kind == Frame::Kind::kJoin && t.neighbours.size() > std::max<std::size_t>(config_.max_neighbours, 1)) {
          NodeId out;
          do {
            out = pick(t.neighbours, impl_->rng);
          } while (out == from);
          impl_->forget_neighbour(frame.topic, t, out);
          if (auto list = impl_->peer_list(frame.topic, t, out)) send(out, std::move(*list));
          send(out, encode(Frame{Frame::Kind::kLeave, frame.topic, {}}));
          impl_->remember(t, out, self_, config_);
        }
      }
      if (frame.kind == Frame::Kind::kJoin) {
        reply(Frame::Kind::kAccept);
        if (auto list = impl_->peer_list(frame.topic, t, from)) send(from, std::move(*list));
      }
      if (came_up) impl_->met(frame.topic, t, from, clock_->now(), config_);
      return to_dial;
    }
    case Frame::Kind::kLeave:
      // A goodbye, a refused join or our place given to a newcomer: in each
      // case the topic may need another neighbour.
      t.pending.erase(from);
      impl_->forget_neighbour(frame.topic, t, from);
      impl_->repair(frame.topic, t, config_, to_dial);
      return to_dial;
    case Frame::Kind::kPeers: {
      std::size_t count = std::min(frame.payload.size() / sizeof(NodeId), kMaxPeersRead);
      for (std::size_t i = 0; i < count; ++i) {
        NodeId peer;
        std::copy_n(frame.payload.begin() + static_cast<std::ptrdiff_t>(i * peer.size()), peer.size(), peer.begin());
        impl_->remember(t, peer, self_, config_);
      }
      impl_->repair(frame.topic, t, config_, to_dial);
      return to_dial;
    }
    case Frame::Kind::kMessage:
    case Frame::Kind::kDirect: {
      MessageId id = Impl::id_of(frame.topic, frame.payload);
      if (!impl_->first_sight(id, config_)) {
        // A repeat: this link is not needed for pushes. An older engine
        // drops the prune and goes on pushing, so only a newer one is
        // announced to in return.
        if (frame.kind != Frame::Kind::kMessage) return to_dial;
        // The push came after we asked for the message elsewhere: the tree
        // still reaches us, only slowly, and the link we asked over goes
        // back to announcing. Pruning the slow link instead would reshape
        // the tree after each late message.
        auto asked = impl_->grafted.find(id);
        if (asked != impl_->grafted.end() && asked->second != from) {
          NodeId peer = asked->second;
          impl_->grafted.erase(asked);
          if (t.neighbours.contains(peer) && impl_->peers[peer].announces) {
            send(peer, encode(Frame{Frame::Kind::kPrune, frame.topic, {}}));
            t.lazy.insert(peer);
            return to_dial;
          }
        }
        if (t.neighbours.contains(from) && !t.lazy.contains(from)) {
          reply(Frame::Kind::kPrune);
          if (impl_->peers[from].announces) t.lazy.insert(from);
        }
        return to_dial;
      }
      if (frame.kind == Frame::Kind::kMessage) {
        t.lazy.erase(from);  // it answered our ask, or pushes to us again
        impl_->awaited.erase(id);
        impl_->keep(frame.topic, id, frame.payload, clock_->now(), config_);
        if (impl_->spread(frame.topic, t, &from, id, frame.payload, config_)) announce_later(frame.topic);
      }
      impl_->emit(frame.topic, t, Event{Event::Kind::kReceived, from, std::move(frame.payload)});
      return to_dial;
    }
    case Frame::Kind::kAnnounce:
      for_each_hash(frame.payload, hashes_per_frame(config_), [&](const MessageId& id) { announced(frame.topic, id, from); });
      return to_dial;
    case Frame::Kind::kSince: {
      if (!t.since_due.erase(from)) return to_dial;
      auto member_for = wire::Reader(frame.payload, "").varint();
      if (!member_for) return to_dial;
      // A count past any real membership reads as the whole window.
      auto within = std::chrono::milliseconds(
          static_cast<std::int64_t>(std::min<std::uint64_t>(*member_for, std::uint64_t{1} << 40)));
      impl_->name_recent(frame.topic, from, within, clock_->now(), config_);
      return to_dial;
    }
    case Frame::Kind::kRecent: {
      auto room = t.recent_room.find(from);
      if (room == t.recent_room.end()) return to_dial;
      for_each_hash(frame.payload, room->second, [&](const MessageId& id) {
        --room->second;
        announced(frame.topic, id, from);
      });
      return to_dial;
    }
    case Frame::Kind::kGraft: {
      if (t.neighbours.contains(from)) t.lazy.erase(from);
      auto id = message_id();
      if (!id) return to_dial;
      auto kept = impl_->kept.find(*id);
      if (kept != impl_->kept.end() && kept->second.topic == frame.topic) {
        send(from, encode(Frame{Frame::Kind::kMessage, frame.topic, kept->second.payload}));
      }
      return to_dial;
    }
    case Frame::Kind::kPing:
    case Frame::Kind::kPong:
      return to_dial;  // answered whatever the topic, above
    case Frame::Kind::kPrune: {
      if (!t.neighbours.contains(from)) return to_dial;
      // Prunes from neighbours that each saw another's message first can
      // cut us off; the last link that pushes to us stays, and we say so
      // with a graft that names no message.
      std::size_t pushing = t.neighbours.size() - t.lazy.size();
      if (pushing <= 1 && !t.lazy.contains(from)) {
        reply(Frame::Kind::kGraft);
        return to_dial;
      }
      t.lazy.insert(from);
      return to_dial;
    }
  }
  return to_dial;
}

std::vector<NodeId> Gossip::drop_peer(const NodeId& peer) {
  std::vector<NodeId> to_dial;
  for (auto& [topic, t] : impl_->topics) {
    t.pending.erase(peer);
    t.passive.erase(peer);
    impl_->forget_neighbour(topic, t, peer);
    impl_->repair(topic, t, config_, to_dial);
  }
  return to_dial;
}

void Gossip::drop_link(const NodeId& peer, const std::shared_ptr<LinkState>& state) {
  state->link->close();
  std::vector<NodeId> to_dial;
  {
    std::lock_guard lock(impl_->mu);
    state->ended = true;
    auto it = impl_->peers.find(peer);
    if (it == impl_->peers.end()) return;
    auto& links = it->second.links;
    std::erase(links, state);
    if (!links.empty() || it->second.dialing) return;
    impl_->peers.erase(it);
    to_dial = drop_peer(peer);
  }
  dial(to_dial);
}

Status Gossip::publish(const TopicId& topic, Bytes message, bool neighbours_only) {
  if (message.size() > config_.max_message_size) return fail("broadcast message is too large");
  std::lock_guard lock(impl_->mu);
  auto it = impl_->topics.find(topic);
  if (impl_->shut || it == impl_->topics.end()) return fail("not subscribed to this topic");
  MessageId id = Impl::id_of(topic, message);
  impl_->first_sight(id, config_);  // our own message must not come back to us
  if (neighbours_only) {
    fan_out(impl_->peers, all_but(it->second.neighbours, nullptr),
            encode(Frame{Frame::Kind::kDirect, topic, std::move(message)}), config_.link_queue);
    return ok();
  }
  impl_->keep(topic, id, message, clock_->now(), config_);
  if (impl_->spread(topic, it->second, nullptr, id, message, config_)) announce_later(topic);
  return ok();
}

void Gossip::announced(const TopicId& topic, const MessageId& id, const NodeId& from) {
  if (impl_->seen.contains(id)) return;
  auto [awaited, fresh] = impl_->awaited.try_emplace(id);
  if (fresh && impl_->awaited.size() > kMaxAwaited) {
    impl_->awaited.erase(awaited);
    return;
  }
  auto& announcers = awaited->second;
  if (announcers.size() < kMaxAnnouncers && std::find(announcers.begin(), announcers.end(), from) == announcers.end()) {
    announcers.push_back(from);
  }
  if (fresh) await_announced(topic, id);
}

void Gossip::await_announced(const TopicId& topic, const MessageId& id) {
  detach(executor_, [self = shared_from_this(), topic, id]() -> runtime::Task<void> {
    for (;;) {
      co_await self->clock_->sleep(self->config_.graft_timeout);
      std::lock_guard lock(self->impl_->mu);
      Impl& impl = *self->impl_;
      auto awaited = impl.awaited.find(id);
      if (awaited == impl.awaited.end()) co_return;  // it arrived
      auto t = impl.topics.find(topic);
      if (impl.shut || t == impl.topics.end() || awaited->second.empty()) {
        impl.awaited.erase(awaited);
        co_return;
      }
      // The announcer pushes to us from now on: the tree is mended through it.
      NodeId peer = awaited->second.front();
      awaited->second.erase(awaited->second.begin());
      auto p = impl.peers.find(peer);
      if (p == impl.peers.end() || p->second.links.empty()) continue;
      t->second.lazy.erase(peer);
      if (impl.grafted.insert_or_assign(id, peer).second) impl.grafted_order.push_back(id);
      while (impl.grafted_order.size() > kMaxAwaited) {
        impl.grafted.erase(impl.grafted_order.front());
        impl.grafted_order.pop_front();
      }
      (void)queue_frame(impl.peers, peer, encode(Frame{Frame::Kind::kGraft, topic, Bytes(id.view().begin(), id.view().end())}),
                        self->config_.link_queue);
    }
  });
}

void Gossip::announce_later(const TopicId& topic) {
  detach(executor_, [weak = weak_from_this(), topic, clock = clock_, tick = config_.announce_tick]() -> runtime::Task<void> {
    co_await clock->sleep(tick);
    auto self = weak.lock();
    if (!self) co_return;
    std::lock_guard lock(self->impl_->mu);
    auto it = self->impl_->topics.find(topic);
    if (self->impl_->shut || it == self->impl_->topics.end()) co_return;
    self->impl_->flush_announcements(topic, it->second, self->config_);
  });
}

void Gossip::leave(const TopicId& topic) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->topics.find(topic);
  if (it == impl_->topics.end()) return;
  fan_out(impl_->peers, all_but(it->second.neighbours, nullptr), encode(Frame{Frame::Kind::kLeave, topic, {}}),
          config_.link_queue);
  impl_->topics.erase(it);  // the subscriber's stream ends with its sender
}

void Gossip::shutdown() {
  std::map<NodeId, PeerState> peers;
  std::map<TopicId, TopicState> topics;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shut = true;
    peers.swap(impl_->peers);
    topics.swap(impl_->topics);
  }
  for (auto& [id, p] : peers) {
    for (auto& l : p.links) l->link->close();
  }
}

runtime::Task<Status> TopicSender::broadcast(Bytes message) const { co_return broadcast_now(std::move(message)); }

Status TopicSender::broadcast_now(Bytes message) const { return gossip_->publish(topic_, std::move(message), false); }

runtime::Task<Status> TopicSender::broadcast_neighbors(Bytes message) const {
  co_return gossip_->publish(topic_, std::move(message), true);
}

runtime::Task<Status> TopicSender::join_peers(std::vector<NodeId> peers) const {
  gossip_->join(topic_, peers);
  co_return ok();
}

void TopicSender::leave() const { gossip_->leave(topic_); }

}  // namespace quor::platform::gossip
