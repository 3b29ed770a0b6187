#include "platform/gossip/gossip.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/blake3.h"
#include "platform/gossip/delta.h"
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
// Hashes named to a neighbour that comes up, and taken from one: a meeting
// costs at most 32 KiB each way, however many messages are kept.
constexpr std::size_t kMaxNamed = 1024;
// Messages that open with the same bytes are taken for one source's, whose
// next message repeats most of its last: a presence claim opens with its
// namespace and account. Shorter messages are always sent whole.
constexpr std::size_t kOpening = 160;

using MessageId = core::blake3::Hash;
// A message's first 8 bytes of hash: enough to tell apart the messages a
// member sees in the time it remembers them, at a quarter of the bytes.
using ShortId = std::uint64_t;
constexpr std::size_t kShortIdSize = sizeof(ShortId);

ShortId short_of(ByteView hash) {
  ShortId out = 0;
  std::memcpy(&out, hash.data(), kShortIdSize);
  return out;
}
ShortId short_of(const MessageId& id) { return short_of(id.view()); }

// A 32-byte name read from a frame.
MessageId whole_of(ByteView name) {
  MessageId::Bytes32 bytes;
  std::copy_n(name.begin(), bytes.size(), bytes.begin());
  return MessageId(bytes);
}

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
  // Its kSince said it reads the frames that carry hop counts, and those
  // that carry a message as its changes from another.
  bool reads_hops = false;
  bool reads_deltas = false;
  // And those that name messages by short ids, with topics by number.
  bool reads_short = false;
};

// A message's hash waiting to be announced, with the hops our copy came.
struct Announcement {
  MessageId id;
  std::uint8_t hops = Frame::kUnknownHops;
};

// Hops a neighbour's path would have saved, summed over the samples.
struct PathScore {
  int saved = 0;
  int samples = 0;
};

// A neighbour that announced a message we await, and its copy's hops.
struct Announcer {
  NodeId peer{};
  std::uint8_t hops = Frame::kUnknownHops;
};

// A message announced and not arrived: by whom, and its whole hash once an
// announcer named it, which an older engine needs to be asked for it.
struct Awaited {
  std::optional<MessageId> id;
  std::vector<Announcer> announcers;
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
  // Whether the task that asks suspects again runs: it starts with the
  // first suspect and ends when none is left, so a topic without any sets
  // no timer (an idle device holds a few topics per server).
  bool asking = false;
  // Lives as long as the subscription; the task that asks suspects again
  // ends with it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  Clock::time_point since{};  // when we subscribed
  std::uint64_t number = 0;   // frames to us may name the topic so
  // Neighbours that came up, for the one exchange of recent messages each
  // meeting allows: whose kSince we still answer, and how many hashes we
  // still take from each in kRecent. A peer cannot make us send or await
  // more by asking again.
  std::set<NodeId> since_due;
  std::map<NodeId, std::size_t> recent_room;
  // Hashes waiting to be announced to each neighbour that takes several in
  // one frame, until the next tick.
  std::map<NodeId, std::vector<Announcement>> announcing;
  bool flush_due = false;
  Clock::time_point reshaped{};  // when we last moved our place in the tree
  // How many hops fewer the messages pushed by a neighbour (the first) would
  // have taken through one announcing them (the second), over the last few.
  std::map<std::pair<NodeId, NodeId>, PathScore> scores;
  // Repeats each pushing neighbour has sent since the last message it was
  // first to bring.
  std::map<NodeId, int> repeats;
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
  // The numbers the peer's kSince over this link gave our shared topics,
  // under the lock. Per link: a peer that restarts numbers them afresh.
  std::map<TopicId, std::uint64_t> numbers;

  void hear(Clock::time_point at) { heard.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point last_heard() const {
    return Clock::time_point(Clock::time_point::duration(heard.load(std::memory_order_relaxed)));
  }

  // With `at_once`, a frame goes out on the caller's thread when the writer
  // holds nothing that must go first and the link takes it without waiting:
  // the writer's wake-up would cost tens of microseconds. Otherwise it waits
  // its turn in the queue, and a full queue drops it: the peer is too slow.
  // The frame goes with its topic as the peer's number for it, when it gave
  // one over this link. Needs the engine's lock, which guards `numbers`.
  void push(Bytes frame, bool at_once) {
    if (!numbers.empty() && frame.size() > sizeof(TopicId)) {
      TopicId topic;
      std::copy_n(frame.begin() + 1, topic.size(), topic.begin());
      if (auto n = numbers.find(topic); n != numbers.end()) frame = numbered(frame, n->second);
    }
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
  // Who pushed it to us (ourselves when we published it), and after how
  // many hops: a shorter path announced later may take that link's place.
  NodeId from{};
  std::uint8_t hops = Frame::kUnknownHops;
  // The earlier message it came as changes from: those we send it to most
  // likely hold that one too.
  std::optional<MessageId> base;
};

struct Gossip::Impl {
  std::mutex mu;
  bool shut = false;
  std::uint64_t next_serial = 0;
  std::map<NodeId, PeerState> peers;
  std::map<TopicId, TopicState> topics;
  std::unordered_map<ShortId, SteadyTime::time_point> seen;
  std::deque<std::pair<SteadyTime::time_point, ShortId>> seen_order;
  std::unordered_map<MessageId, Kept> kept;
  std::unordered_map<ShortId, MessageId> kept_short;  // to answer grafts that name a short id
  std::deque<MessageId> kept_order;  // oldest first
  // The newest kept message of each opening (a hash of the topic and its
  // first kOpening bytes).
  std::unordered_map<MessageId, MessageId> openings;
  std::unordered_map<ShortId, Awaited> awaited;  // announced, not arrived
  // Messages asked for, with the neighbour asked, until the push arrives too.
  std::unordered_map<ShortId, NodeId> grafted;
  std::deque<ShortId> grafted_order;
  // Our topics' numbers, which peers write in frames to us in their place.
  // Kept for the engine's life, however often a topic is left and joined
  // again: a peer that still holds a number means that topic and no other,
  // and reaches the new subscription as a frame naming the topic would.
  std::map<std::uint64_t, TopicId> numbered;
  std::map<TopicId, std::uint64_t> numbers;
  std::mt19937_64 rng;

  static MessageId id_of(const TopicId& topic, ByteView payload) {
    return core::blake3::Hasher().update(topic).update(payload).finalize();
  }

  static std::optional<MessageId> opening_of(const TopicId& topic, ByteView payload) {
    if (payload.size() < 2 * kOpening) return std::nullopt;
    return core::blake3::Hasher().update(topic).update(payload.first(kOpening)).finalize();
  }

  // Keeps a message and answers the kept one it is best sent as changes
  // from, if any.
  const Kept* keep(const MessageId& id, Kept message, const Config& config) {
    const Kept* base = nullptr;
    if (message.base) {
      auto it = kept.find(*message.base);
      if (it != kept.end()) base = &it->second;
    }
    auto opening = opening_of(message.topic, message.payload);
    if (opening) {
      auto [at, fresh] = openings.try_emplace(*opening, id);
      if (!fresh) {
        auto it = kept.find(at->second);
        if (!base && it != kept.end() && at->second != id) {
          base = &it->second;
          message.base = at->second;  // for the answers to grafts too
        }
        at->second = id;
      }
    }
    if (!kept.try_emplace(id, std::move(message)).second) return base;
    kept_short[short_of(id)] = id;
    kept_order.push_back(id);
    while (kept_order.size() > config.max_kept) {
      auto old = kept.find(kept_order.front());
      if (old != kept.end() && &old->second == base) break;  // still needed for this one
      if (old != kept.end()) {
        auto old_opening = opening_of(old->second.topic, old->second.payload);
        if (old_opening) {
          auto at = openings.find(*old_opening);
          if (at != openings.end() && at->second == old->first) openings.erase(at);
        }
        if (auto at = kept_short.find(short_of(old->first)); at != kept_short.end() && at->second == old->first) {
          kept_short.erase(at);
        }
        kept.erase(old);
      }
      kept_order.pop_front();
    }
    return base;
  }

  // To the neighbours but `except`: pushed along the tree, announced on the
  // other links; `hops` is how far our copy came. True when announcements
  // wait for a tick not yet set.
  // `base` is a message the receivers likely hold, to send it as changes
  // from to those that read them.
  bool spread(const TopicId& topic, TopicState& t, const NodeId* except, const MessageId& id, const Bytes& payload,
              std::uint8_t hops, const Kept* base, const Config& config);
  void flush_announcements(const TopicId& topic, TopicState& t, const Config& config);
  // The push of a message came from `parent` after `had` hops, and through
  // the neighbour `to` it would have come after `via`. Once the messages
  // from `parent` would have come over `to` by the margin fewer hops on
  // average, `to` pushes to us from then on and `parent` announces instead.
  // The tree stays one: `to`'s path and ours meet further up. Averaged,
  // because each publisher is nearer one side or the other, and a move for
  // one message's sake would be undone by the next's.
  void compare_paths(const TopicId& topic, TopicState& t, const NodeId& parent, std::uint8_t had, const NodeId& to,
                     std::uint8_t via, Clock::time_point now, const Config& config);

  void forget_neighbour(const TopicId& topic, TopicState& t, const NodeId& peer) {
    t.lazy.erase(peer);
    t.repeats.erase(peer);
    std::erase_if(t.scores, [&](const auto& s) { return s.first.first == peer || s.first.second == peer; });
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

  // A kept message and its hash, by its short id; or by the name a frame
  // gives it: its whole hash (32 bytes) or its short id (8).
  std::pair<const MessageId*, const Kept*> find_kept(ShortId key) {
    auto at = kept_short.find(key);
    if (at == kept_short.end()) return {nullptr, nullptr};
    auto it = kept.find(at->second);
    if (it == kept.end()) return {nullptr, nullptr};
    return {&it->first, &it->second};
  }
  std::pair<const MessageId*, const Kept*> find_kept(ByteView name) {
    if (name.size() != kShortIdSize && name.size() != sizeof(MessageId::Bytes32)) return {nullptr, nullptr};
    auto found = find_kept(short_of(name));
    if (found.first && !std::equal(name.begin(), name.end(), found.first->view().begin())) return {nullptr, nullptr};
    return found;
  }

  // True the first time a message is met within the time-to-live.
  bool first_sight(ShortId id, const Config& config) {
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

// One hop further, counting past the most as the most.
std::uint8_t hop_after(std::uint8_t hops) {
  if (hops == Frame::kUnknownHops) return hops;
  return hops >= Frame::kMaxHops ? Frame::kMaxHops : static_cast<std::uint8_t>(hops + 1);
}

// A message for `peer`: with our copy's hops when it reads them.
Bytes push_frame(const PeerState& peer, const TopicId& topic, const Bytes& payload, std::uint8_t hops) {
  if (peer.reads_hops) return encode(Frame{Frame::Kind::kHopMessage, topic, payload, hops});
  return encode(Frame{Frame::Kind::kMessage, topic, payload});
}

// How a message is named to `peer`: by its short id when it reads them.
ByteView name_for(const PeerState& peer, const MessageId& id) {
  return peer.reads_short ? id.view().first(kShortIdSize) : id.view();
}

// The message as the `steps` that rebuild it from the message `base_id`,
// both named as `peer` reads them.
Bytes delta_frame(const PeerState& peer, const TopicId& topic, const MessageId& id, std::uint8_t hops,
                  const MessageId& base_id, ByteView steps) {
  ByteView base_name = name_for(peer, base_id), name = name_for(peer, id);
  Bytes body(base_name.begin(), base_name.end());
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), steps.begin(), steps.end());
  return encode(Frame{peer.reads_short ? Frame::Kind::kShortDelta : Frame::Kind::kDeltaMessage, topic, std::move(body),
                      hops});
}

// Announcements for `peer`, in one frame: with hop counts when it reads them.
Bytes announce_frame(const PeerState& peer, const TopicId& topic, const std::vector<Announcement>& entries) {
  Bytes payload;
  for (const Announcement& a : entries) {
    ByteView name = name_for(peer, a.id);
    payload.insert(payload.end(), name.begin(), name.end());
    if (peer.reads_hops) payload.push_back(a.hops);
  }
  const auto kind = peer.reads_short ? Frame::Kind::kShortAnnounce
                    : peer.reads_hops ? Frame::Kind::kHopAnnounce
                                      : Frame::Kind::kAnnounce;
  return encode(Frame{kind, topic, std::move(payload)});
}

// Calls `on` with each name (a hash of `width` bytes) of a frame that names
// them one after another, and the hop count that follows each `with_hops`,
// at most `limit` of them.
template <class On>
void for_each_hash(const Bytes& payload, std::size_t width, std::size_t limit, bool with_hops, On on) {
  const std::size_t stride = width + (with_hops ? 1 : 0);
  for (std::size_t at = 0; at + stride <= payload.size() && limit > 0; at += stride, --limit) {
    on(ByteView(payload).subspan(at, width), with_hops ? payload[at + width] : Frame::kUnknownHops);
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
                          const Bytes& payload, std::uint8_t hops, const Kept* base, const Config& config) {
  // Frames shared by the peers that read the same form.
  std::vector<NodeId> pushed, pushed_hops, announced;
  std::vector<NodeId> pushed_delta[2];  // by whether they read short ids
  for (const NodeId& n : all_but(t.neighbours, except)) {
    PeerState& p = peers[n];
    if (!t.lazy.contains(n)) {
      (base && p.reads_deltas ? pushed_delta[p.reads_short] : p.reads_hops ? pushed_hops : pushed).push_back(n);
    } else if (config.announce_tick.count() > 0 && p.batches) {
      // An announcement alone costs a frame's overhead for 32 bytes.
      auto& waiting = t.announcing[n];
      waiting.push_back(Announcement{id, hops});
      if (waiting.size() >= hashes_per_frame(config)) {
        (void)queue_frame(peers, n, announce_frame(p, topic, waiting), config.link_queue);
        t.announcing.erase(n);
      }
    } else if (p.reads_hops) {
      (void)queue_frame(peers, n, announce_frame(p, topic, {Announcement{id, hops}}), config.link_queue);
    } else {
      announced.push_back(n);
    }
  }
  fan_out(peers, announced, announce_frame(PeerState{}, topic, {Announcement{id, hops}}), config.link_queue);
  PeerState reader;
  reader.reads_hops = true;
  fan_out(peers, pushed, push_frame(PeerState{}, topic, payload, hops), config.link_queue);
  if (!pushed_delta[0].empty() || !pushed_delta[1].empty()) {
    const MessageId base_id = id_of(base->topic, base->payload);
    const auto steps = delta::encode(base->payload, payload);
    for (bool short_ids : {false, true}) {
      const std::vector<NodeId>& to = pushed_delta[short_ids];
      if (!steps) {
        pushed_hops.insert(pushed_hops.end(), to.begin(), to.end());
        continue;
      }
      PeerState form;
      form.reads_short = short_ids;
      if (!to.empty()) fan_out(peers, to, delta_frame(form, topic, id, hops, base_id, *steps), config.link_queue);
    }
  }
  fan_out(peers, pushed_hops, push_frame(reader, topic, payload, hops), config.link_queue);
  if (t.announcing.empty() || t.flush_due) return false;
  t.flush_due = true;
  return true;
}

void Gossip::Impl::flush_announcements(const TopicId& topic, TopicState& t, const Config& config) {
  t.flush_due = false;
  for (const auto& [n, entries] : t.announcing) {
    (void)queue_frame(peers, n, announce_frame(peers[n], topic, entries), config.link_queue);
  }
  t.announcing.clear();
}

void Gossip::Impl::compare_paths(const TopicId& topic, TopicState& t, const NodeId& parent, std::uint8_t had,
                                 const NodeId& to, std::uint8_t via, Clock::time_point now, const Config& config) {
  if (had == Frame::kUnknownHops || via == Frame::kUnknownHops || parent == to) return;
  if (!t.neighbours.contains(parent) || t.lazy.contains(parent) || !t.neighbours.contains(to)) return;
  PathScore& score = t.scores[{parent, to}];
  score.saved += static_cast<int>(had) - static_cast<int>(via);
  if (++score.samples < config.hop_samples) return;
  const bool shorter = score.saved >= config.hop_margin * score.samples;
  score = PathScore{};
  // An older engine would go on pushing after the prune.
  if (!shorter || now - t.reshaped < config.reshape_pause || !peers[parent].announces) return;
  t.reshaped = now;
  std::erase_if(t.scores, [&](const auto& s) { return s.first.first == parent || s.first.second == parent; });
  // A graft that names no message: push to me from now on.
  if (t.lazy.erase(to)) (void)queue_frame(peers, to, encode(Frame{Frame::Kind::kGraft, topic, {}}), config.link_queue);
  t.lazy.insert(parent);
  (void)queue_frame(peers, parent, encode(Frame{Frame::Kind::kPrune, topic, {}}), config.link_queue);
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
  t.recent_room[peer] = kMaxNamed;
  // Sent even by a member of a moment: it also tells the peer that we take
  // several hashes in one announcement.
  auto member_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.since);
  wire::Writer since;
  since.varint(static_cast<std::uint64_t>(member_for.count()));
  // The newest kind we read: engines that predate it read the first number
  // only, and those before short ids the first two.
  since.varint(static_cast<std::uint64_t>(Frame::Kind::kShortDelta));
  // And the number frames to us may give the topic instead of its 32 bytes.
  since.varint(t.number);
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
  std::size_t named = 0;
  for (auto it = kept_order.rbegin(); it != kept_order.rend() && named < kMaxNamed; ++it) {
    auto found = kept.find(*it);
    if (found == kept.end()) continue;
    const Kept& k = found->second;
    if (now - k.at > within) break;
    if (k.topic != topic) continue;
    hashes.insert(hashes.end(), it->view().begin(), it->view().end());
    ++named;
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
    auto [number, fresh] = impl_->numbers.try_emplace(topic, impl_->numbers.size());
    if (fresh) impl_->numbered[number->second] = topic;
    state.number = number->second;
    impl_->topics[topic] = std::move(state);
  }
  join(topic, bootstrap);
  return Subscription{TopicSender(shared_from_this(), topic), std::move(rx)};
}

void Gossip::ask_suspects(const TopicId& topic, std::weak_ptr<bool> alive) {
  detach(executor_, [weak = weak_from_this(), topic, alive, clock = clock_,
                     every = 4 * config_.probe_after]() -> runtime::Task<void> {
    for (bool more = true; more;) {
      co_await clock->sleep(every);
      auto self = weak.lock();
      if (!self) co_return;
      std::vector<NodeId> to_dial;
      {
        std::lock_guard lock(self->impl_->mu);
        auto it = self->impl_->topics.find(topic);
        // Under the lock: a topic subscribed again has a task of its own.
        if (self->impl_->shut || alive.expired() || it == self->impl_->topics.end()) co_return;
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
        more = t.asking = !t.suspects.empty();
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
          if (!t.neighbours.contains(peer) || t.suspects.size() >= kMaxSuspects) continue;
          t.suspects[peer] = kSuspectAsks;
          if (!std::exchange(t.asking, true)) self->ask_suspects(topic, t.alive);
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
  if (frame.number) {
    auto named = impl_->numbered.find(*frame.number);
    if (named == impl_->numbered.end()) return to_dial;  // a topic we have left
    frame.topic = named->second;
  }
  if (frame.kind >= Frame::Kind::kPeers) impl_->peers[from].announces = true;
  if (frame.kind >= Frame::Kind::kSince) impl_->peers[from].batches = true;
  if (frame.kind >= Frame::Kind::kHopMessage) impl_->peers[from].reads_hops = true;
  if (frame.kind >= Frame::Kind::kDeltaMessage) impl_->peers[from].reads_deltas = true;
  if (frame.kind >= Frame::Kind::kShortAnnounce) impl_->peers[from].reads_short = true;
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
    case Frame::Kind::kHopMessage:
    case Frame::Kind::kDeltaMessage:
    case Frame::Kind::kShortDelta:
    case Frame::Kind::kDirect: {
      std::optional<MessageId> base;
      // The message's hash, and its short id: a repeat needs only that.
      std::optional<MessageId> whole;
      ShortId key = 0;
      bool repeat = false;  // known without reading the changes
      const bool changes = frame.kind == Frame::Kind::kDeltaMessage || frame.kind == Frame::Kind::kShortDelta;
      if (changes) {
        const std::size_t width =
            frame.kind == Frame::Kind::kShortDelta ? kShortIdSize : sizeof(MessageId::Bytes32);
        if (frame.payload.size() < 2 * width) return to_dial;
        const ByteView base_name = ByteView(frame.payload).first(width);
        const Bytes name(frame.payload.begin() + static_cast<std::ptrdiff_t>(width),
                         frame.payload.begin() + static_cast<std::ptrdiff_t>(2 * width));
        key = short_of(name);
        auto [base_id, held] = impl_->find_kept(base_name);
        if (impl_->seen.contains(key)) {
          repeat = true;
        } else if (!held || held->topic != frame.topic) {
          // Without the earlier message: asked for whole from the sender.
          send(from, encode(Frame{Frame::Kind::kWholeGraft, frame.topic, name}));
          return to_dial;
        } else {
          auto rebuilt = delta::apply(held->payload, ByteView(frame.payload).subspan(2 * width),
                                      config_.max_message_size);
          if (!rebuilt) return to_dial;
          whole = Impl::id_of(frame.topic, *rebuilt);
          if (!std::equal(name.begin(), name.end(), whole->view().begin())) return to_dial;  // damaged or forged
          base = *base_id;
          frame.payload = *std::move(rebuilt);
        }
      } else {
        whole = Impl::id_of(frame.topic, frame.payload);
        key = short_of(*whole);
      }
      const bool pushed = frame.kind != Frame::Kind::kDirect;
      const std::uint8_t hops = frame.kind == Frame::Kind::kHopMessage || changes ? hop_after(frame.hops)
                                                                                  : Frame::kUnknownHops;
      const auto now = clock_->now();
      if (repeat || !impl_->first_sight(key, config_)) {
        // A repeat: this link is not needed for pushes. An older engine
        // drops the prune and goes on pushing, so only a newer one is
        // announced to in return.
        if (!pushed) return to_dial;
        // The push came after we asked for the message elsewhere: the tree
        // still reaches us, only slowly. Unless that makes the path over the
        // link we asked shorter on average, it goes back to announcing: a
        // push late for the moment's load alone must not reshape the tree.
        auto asked = impl_->grafted.find(key);
        if (asked != impl_->grafted.end() && asked->second != from) {
          NodeId peer = asked->second;
          impl_->grafted.erase(asked);
          auto [kept_id, kept] = impl_->find_kept(key);
          if (kept && kept->from == peer) {
            const bool was_lazy = t.lazy.contains(from);
            impl_->compare_paths(frame.topic, t, from, hops, peer, kept->hops, now, config_);
            if (!was_lazy && t.lazy.contains(from)) return to_dial;
          }
          if (t.neighbours.contains(peer) && impl_->peers[peer].announces) {
            send(peer, encode(Frame{Frame::Kind::kPrune, frame.topic, {}}));
            t.lazy.insert(peer);
            return to_dial;
          }
        }
        if (!t.neighbours.contains(from) || t.lazy.contains(from)) return to_dial;
        if (++t.repeats[from] < config_.repeats_to_prune) return to_dial;
        t.repeats.erase(from);
        reply(Frame::Kind::kPrune);
        if (impl_->peers[from].announces) t.lazy.insert(from);
        return to_dial;
      }
      if (pushed) {
        const MessageId& id = *whole;  // known for any message met the first time
        t.lazy.erase(from);  // it answered our ask, or pushes to us again
        t.repeats.erase(from);
        const Kept* send_as = impl_->keep(id, Kept{frame.topic, frame.payload, now, from, hops, base}, config_);
        if (auto awaited = impl_->awaited.find(key); awaited != impl_->awaited.end()) {
          for (const Announcer& a : awaited->second.announcers) {
            impl_->compare_paths(frame.topic, t, from, hops, a.peer, hop_after(a.hops), now, config_);
          }
          impl_->awaited.erase(awaited);
        }
        if (impl_->spread(frame.topic, t, &from, id, frame.payload, hops, send_as, config_)) announce_later(frame.topic);
      }
      impl_->emit(frame.topic, t, Event{Event::Kind::kReceived, from, std::move(frame.payload)});
      return to_dial;
    }
    case Frame::Kind::kAnnounce:
    case Frame::Kind::kHopAnnounce:
    case Frame::Kind::kShortAnnounce:
      for_each_hash(frame.payload,
                    frame.kind == Frame::Kind::kShortAnnounce ? kShortIdSize : sizeof(MessageId::Bytes32),
                    hashes_per_frame(config_), frame.kind != Frame::Kind::kAnnounce,
                    [&](ByteView name, std::uint8_t hops) { announced(frame.topic, name, from, hops); });
      return to_dial;
    case Frame::Kind::kSince: {
      wire::Reader since(frame.payload, "");
      auto member_for = since.varint();
      if (auto newest = since.varint()) {
        PeerState& p = impl_->peers[from];
        p.reads_hops = p.reads_hops || *newest >= static_cast<std::uint64_t>(Frame::Kind::kHopAnnounce);
        p.reads_deltas = p.reads_deltas || *newest >= static_cast<std::uint64_t>(Frame::Kind::kWholeGraft);
        if (*newest >= static_cast<std::uint64_t>(Frame::Kind::kShortDelta)) {
          p.reads_short = true;
          // Its number for the topic, for frames on the link it came over.
          if (auto number = since.varint()) {
            for (const auto& state : p.links) {
              if (state->serial == link) state->numbers[frame.topic] = *number;
            }
          }
        }
      }
      if (!t.since_due.erase(from)) return to_dial;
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
      for_each_hash(frame.payload, sizeof(MessageId::Bytes32), room->second, /*with_hops=*/false,
                    [&](ByteView name, std::uint8_t hops) {
                      --room->second;
                      announced(frame.topic, name, from, hops);
                    });
      return to_dial;
    }
    case Frame::Kind::kGraft:
    case Frame::Kind::kWholeGraft: {
      if (t.neighbours.contains(from)) t.lazy.erase(from);
      // A graft may name no message: it only asks for pushes.
      auto [id, kept] = impl_->find_kept(ByteView(frame.payload));
      if (!kept || kept->topic != frame.topic) return to_dial;
      const Kept& k = *kept;
      const PeerState& p = impl_->peers[from];
      // As changes, like a push, unless they were what it could not read.
      std::optional<Bytes> changes;
      if (frame.kind == Frame::Kind::kGraft && p.reads_deltas && k.base) {
        auto base = impl_->kept.find(*k.base);
        if (base != impl_->kept.end()) {
          if (auto steps = delta::encode(base->second.payload, k.payload)) {
            changes = delta_frame(p, frame.topic, *id, k.hops, *k.base, *steps);
          }
        }
      }
      send(from, changes ? *std::move(changes) : push_frame(p, frame.topic, k.payload, k.hops));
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
  impl_->first_sight(short_of(id), config_);  // our own message must not come back to us
  if (neighbours_only) {
    fan_out(impl_->peers, all_but(it->second.neighbours, nullptr),
            encode(Frame{Frame::Kind::kDirect, topic, std::move(message)}), config_.link_queue);
    return ok();
  }
  const Kept* send_as = impl_->keep(id, Kept{topic, message, clock_->now(), self_, 0}, config_);
  if (impl_->spread(topic, it->second, nullptr, id, message, 0, send_as, config_)) announce_later(topic);
  return ok();
}

void Gossip::announced(const TopicId& topic, ByteView name, const NodeId& from, std::uint8_t hops) {
  const ShortId key = short_of(name);
  if (impl_->seen.contains(key)) {
    auto [id, kept] = impl_->find_kept(key);
    auto t = impl_->topics.find(topic);
    if (!kept || kept->topic != topic || t == impl_->topics.end()) return;
    impl_->compare_paths(topic, t->second, kept->from, kept->hops, from, hop_after(hops), clock_->now(), config_);
    return;
  }
  auto [awaited, fresh] = impl_->awaited.try_emplace(key);
  if (fresh && impl_->awaited.size() > kMaxAwaited) {
    impl_->awaited.erase(awaited);
    return;
  }
  if (name.size() == sizeof(MessageId::Bytes32) && !awaited->second.id) awaited->second.id = whole_of(name);
  auto& announcers = awaited->second.announcers;
  if (announcers.size() < kMaxAnnouncers &&
      std::none_of(announcers.begin(), announcers.end(), [&](const Announcer& a) { return a.peer == from; })) {
    announcers.push_back(Announcer{from, hops});
  }
  if (fresh) await_announced(topic, key);
}

void Gossip::await_announced(const TopicId& topic, std::uint64_t key) {
  detach(executor_, [self = shared_from_this(), topic, key]() -> runtime::Task<void> {
    for (;;) {
      co_await self->clock_->sleep(self->config_.graft_timeout);
      std::lock_guard lock(self->impl_->mu);
      Impl& impl = *self->impl_;
      auto awaited = impl.awaited.find(key);
      if (awaited == impl.awaited.end()) co_return;  // it arrived
      auto& announcers = awaited->second.announcers;
      auto t = impl.topics.find(topic);
      if (impl.shut || t == impl.topics.end() || announcers.empty()) {
        impl.awaited.erase(awaited);
        co_return;
      }
      // The announcer pushes to us from now on: the tree is mended through it.
      NodeId peer = announcers.front().peer;
      announcers.erase(announcers.begin());
      auto p = impl.peers.find(peer);
      if (p == impl.peers.end() || p->second.links.empty()) continue;
      // Named as the peer reads: an older one named it whole when it announced it.
      Bytes name(kShortIdSize);
      std::memcpy(name.data(), &key, kShortIdSize);
      if (!p->second.reads_short) {
        if (!awaited->second.id) continue;
        name.assign(awaited->second.id->view().begin(), awaited->second.id->view().end());
      }
      t->second.lazy.erase(peer);
      if (impl.grafted.insert_or_assign(key, peer).second) impl.grafted_order.push_back(key);
      while (impl.grafted_order.size() > kMaxAwaited) {
        impl.grafted.erase(impl.grafted_order.front());
        impl.grafted_order.pop_front();
      }
      (void)queue_frame(impl.peers, peer, encode(Frame{Frame::Kind::kGraft, topic, std::move(name)}),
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
