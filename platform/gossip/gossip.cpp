#include "platform/gossip/gossip.h"


#include <deque>
#include <map>
#include <unordered_map>

#include "core/blake3.h"
#include "platform/gossip/detach.h"

namespace quor::platform::gossip {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a frame's kind, topic and length besides the message.
constexpr std::size_t kFrameOverhead = 64;

struct PeerState {
  std::vector<std::shared_ptr<LinkState>> links;
  bool dialing = false;
  std::vector<Bytes> waiting;  // frames queued while the link is being opened
};

struct TopicState {
  runtime::Sender<Event> events;
  // Each neighbour with the serial of the link it last joined over: a join
  // over another link is the peer meeting us afresh (it restarted, or its
  // link dropped and it dialled again), which the subscriber hears of too.
  std::map<NodeId, std::uint64_t> neighbours;
  bool lagged = false;
};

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

struct Gossip::Impl {
  std::mutex mu;
  bool shut = false;
  std::uint64_t next_serial = 0;
  std::map<NodeId, PeerState> peers;
  std::map<TopicId, TopicState> topics;
  std::unordered_map<core::blake3::Hash, Clock::time_point> seen;
  std::deque<std::pair<Clock::time_point, core::blake3::Hash>> seen_order;

  // True the first time a message is met within the time-to-live.
  bool first_sight(const TopicId& topic, ByteView payload, const Config& config) {
    auto now = Clock::now();
    while (!seen_order.empty() &&
           (seen_order.front().first + config.seen_ttl < now || seen_order.size() > config.max_seen)) {
      auto it = seen.find(seen_order.front().second);
      if (it != seen.end() && it->second == seen_order.front().first) seen.erase(it);
      seen_order.pop_front();
    }
    auto id = core::blake3::Hasher().update(topic).update(payload).finalize();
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
                                      Config config) {
  return std::shared_ptr<Gossip>(new Gossip(std::move(executor), self, std::move(dialer), config));
}

Gossip::Gossip(runtime::Executor executor, NodeId self, std::shared_ptr<Dialer> dialer, Config config)
    : executor_(std::move(executor)),
      self_(self),
      dialer_(std::move(dialer)),
      config_(config),
      impl_(std::make_unique<Impl>()) {}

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
void fan_out(std::map<NodeId, PeerState>& peers, const std::map<NodeId, std::uint64_t>& neighbours,
             const NodeId* except, const Bytes& frame, std::size_t limit) {
  std::vector<const NodeId*> to;
  for (const auto& [n, serial] : neighbours) {
    if (!except || n != *except) to.push_back(&n);
  }
  for (std::size_t i = 0; i < to.size(); ++i) {
    (void)queue_frame(peers, *to[i], frame, limit, /*at_once=*/i + 1 == to.size());
  }
}

}  // namespace

Result<Subscription> Gossip::subscribe(const TopicId& topic, std::vector<NodeId> bootstrap) {
  auto [tx, rx] = runtime::channel<Event>(config_.event_capacity);
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut) return fail("the broadcast has shut down");
    auto it = impl_->topics.find(topic);
    if (it != impl_->topics.end() && !it->second.events.is_closed()) {
      return fail("already subscribed to this topic");
    }
    impl_->topics[topic] = TopicState{std::move(tx), {}, false};
  }
  join(topic, bootstrap);
  return Subscription{TopicSender(shared_from_this(), topic), std::move(rx)};
}

void Gossip::join(const TopicId& topic, const std::vector<NodeId>& peers) {
  std::vector<NodeId> to_dial;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut || !impl_->topics.contains(topic)) return;
    for (const NodeId& peer : peers) {
      if (peer == self_) continue;
      if (queue_frame(impl_->peers, peer, encode(Frame{Frame::Kind::kJoin, topic, {}}), config_.link_queue)) {
        to_dial.push_back(peer);
      }
    }
  }
  for (const NodeId& peer : to_dial) {
    auto self = shared_from_this();
    detach(executor_,
        [self, peer]() -> runtime::Task<void> {
          auto link = co_await self->dialer_->dial(peer, kAlpn);
          if (!link) {
            std::lock_guard lock(self->impl_->mu);
            auto it = self->impl_->peers.find(peer);
            if (it != self->impl_->peers.end() && it->second.links.empty()) self->impl_->peers.erase(it);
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
  auto state = std::make_shared<LinkState>(LinkState{link, std::move(tx)});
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
          auto decoded = decode_frame(**frame, self->config_.max_message_size);
          if (!decoded) continue;  // oversized or damaged: dropped, the link stays
          self->handle(peer, state->serial, std::move(*decoded));
        }
        self->drop_link(peer, state);
      });
}

void Gossip::handle(const NodeId& from, std::uint64_t link, Frame frame) {
  std::lock_guard lock(impl_->mu);
  if (impl_->shut) return;
  auto it = impl_->topics.find(frame.topic);
  auto reply = [&](Frame::Kind kind) {
    (void)queue_frame(impl_->peers, from, encode(Frame{kind, frame.topic, {}}), config_.link_queue);
  };
  if (it == impl_->topics.end()) {
    if (frame.kind == Frame::Kind::kJoin || frame.kind == Frame::Kind::kAccept) reply(Frame::Kind::kLeave);
    return;
  }
  TopicState& t = it->second;
  switch (frame.kind) {
    case Frame::Kind::kJoin:
    case Frame::Kind::kAccept: {
      auto known = t.neighbours.find(from);
      // We asked for an accepted neighbour, so it counts even past the bound.
      if (known == t.neighbours.end() && frame.kind == Frame::Kind::kJoin &&
          t.neighbours.size() >= config_.max_neighbours) {
        reply(Frame::Kind::kLeave);
        return;
      }
      if (known == t.neighbours.end()) {
        t.neighbours.emplace(from, link);
        impl_->emit(frame.topic, t, Event{Event::Kind::kNeighborUp, from, {}});
      } else if (known->second != link) {
        known->second = link;
        impl_->emit(frame.topic, t, Event{Event::Kind::kNeighborUp, from, {}});
      }
      if (frame.kind == Frame::Kind::kJoin) reply(Frame::Kind::kAccept);
      return;
    }
    case Frame::Kind::kLeave:
      if (t.neighbours.erase(from)) impl_->emit(frame.topic, t, Event{Event::Kind::kNeighborDown, from, {}});
      return;
    case Frame::Kind::kMessage:
    case Frame::Kind::kDirect: {
      if (!impl_->first_sight(frame.topic, frame.payload, config_)) return;
      if (frame.kind == Frame::Kind::kMessage) {
        fan_out(impl_->peers, t.neighbours, &from, encode(Frame{Frame::Kind::kMessage, frame.topic, frame.payload}),
                config_.link_queue);
      }
      impl_->emit(frame.topic, t, Event{Event::Kind::kReceived, from, std::move(frame.payload)});
      return;
    }
  }
}

void Gossip::drop_link(const NodeId& peer, const std::shared_ptr<LinkState>& state) {
  state->link->close();
  std::lock_guard lock(impl_->mu);
  auto it = impl_->peers.find(peer);
  if (it == impl_->peers.end()) return;
  auto& links = it->second.links;
  std::erase(links, state);
  if (!links.empty() || it->second.dialing) return;
  impl_->peers.erase(it);
  for (auto& [topic, t] : impl_->topics) {
    if (t.neighbours.erase(peer)) impl_->emit(topic, t, Event{Event::Kind::kNeighborDown, peer, {}});
  }
}

Status Gossip::publish(const TopicId& topic, Bytes message, bool neighbours_only) {
  if (message.size() > config_.max_message_size) return fail("broadcast message is too large");
  std::lock_guard lock(impl_->mu);
  auto it = impl_->topics.find(topic);
  if (impl_->shut || it == impl_->topics.end()) return fail("not subscribed to this topic");
  impl_->first_sight(topic, message, config_);  // our own message must not come back to us
  Bytes frame =
      encode(Frame{neighbours_only ? Frame::Kind::kDirect : Frame::Kind::kMessage, topic, std::move(message)});
  fan_out(impl_->peers, it->second.neighbours, nullptr, frame, config_.link_queue);
  return ok();
}

void Gossip::leave(const TopicId& topic) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->topics.find(topic);
  if (it == impl_->topics.end()) return;
  fan_out(impl_->peers, it->second.neighbours, nullptr, encode(Frame{Frame::Kind::kLeave, topic, {}}),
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
