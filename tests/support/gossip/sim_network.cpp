/*
 * Runs gossip nodes over simulated connections in simulated time, so that a seed fixes the delays
 * and losses drawn. Sends, sleeps, dials and time-outs become events in one queue ordered by time;
 * run_until alternates between running the tasks that are ready and taking the next event, which
 * moves the clock and may wake more tasks. The clock, the dialers, the links and the pending
 * events share one State, which has no lock and so relies on a single thread driving it. Crashes
 * and partitions show to the nodes as silence first, and as ended links only after the idle
 * time-out.
 */
#include "tests/support/gossip/sim_network.h"

#include <map>
#include <optional>
#include <queue>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "platform/runtime/channel.h"

namespace quor::testing::gossip {
namespace {

namespace runtime = platform::runtime;

// One direction of a connection: ordered, so a frame is delivered no sooner
// than the one before it.
struct Pipe {
  std::optional<runtime::Sender<Bytes>> to;  // reset: the receiver sees the end
  Micros last{0};
  bool closing = false;  // the sender finished or closed its side
};

// ends[0] is the node that dialled and ends[1] the one that accepts. The delay is drawn once, at
// the dial, and holds for both directions.
struct Conn {
  NodeId ends[2];
  Micros delay;
  Pipe pipes[2];  // pipes[i] carries frames to ends[i]
  bool dead = false;
};

}  // namespace

struct SimNetwork::State : std::enable_shared_from_this<State> {
  struct Event {
    Micros at;
    std::uint64_t order;
    std::function<void()> run;
    // With std::greater the queue yields the earliest event first. Of two events at the same time,
    // the one scheduled first runs first, which keeps frames with equal delivery times in order
    // and runs repeatable.
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : order > o.order; }
  };
  struct Node {
    Accept accept;
    bool crashed = false;
    std::vector<std::weak_ptr<Conn>> conns;
  };

  SimOptions options;
  std::mt19937_64 rng;
  runtime::Executor executor;
  Micros now{0};
  std::uint64_t order = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
  std::map<NodeId, Node> nodes;
  std::optional<std::set<NodeId>> side;
  std::uint64_t partition_epoch = 0;
  // Frames that met the partition, in the order they were sent.
  std::vector<std::shared_ptr<Conn>> held_order;
  // Keyed by address, which is sound because held_order owns each connection listed here until the
  // partition heals.
  std::map<Conn*, std::vector<std::pair<int, Bytes>>> held;

  void at(Micros when, std::function<void()> run) { events.push(Event{when, order++, std::move(run)}); }

  bool crosses(const NodeId& a, const NodeId& b) const {
    return side && side->contains(a) != side->contains(b);
  }
  // A node that was never added counts as crashed, so dialling it times out.
  bool crashed(const NodeId& id) const {
    auto it = nodes.find(id);
    return it == nodes.end() || it->second.crashed;
  }

  Micros draw_delay() {
    auto lo = options.min_delay.count(), hi = options.max_delay.count();
    return Micros(std::uniform_int_distribution<std::int64_t>(lo, std::max(lo, hi))(rng));
  }

  // Schedules `frame` over the pipe towards ends[to]; the pipe's order holds.
  void deliver(const std::shared_ptr<Conn>& conn, int to, Bytes frame) {
    Pipe& pipe = conn->pipes[to];
    Micros delay = conn->delay;
    // A lost frame is late, not gone, as if it were sent again. With a delay of 10, one sent at
    // 100 and lost arrives at 140; the next, sent at 105, would arrive at 115 but is held to 140
    // by pipe.last.
    if (options.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < options.loss) delay += 3 * conn->delay;
    pipe.last = std::max(pipe.last, now + delay);
    at(pipe.last, [self = shared_from_this(), conn, to, frame = std::move(frame)]() mutable {
      Pipe& p = conn->pipes[to];
      // Checked on arrival, since the receiver may have closed or crashed while the frame was on
      // its way.
      if (!p.to || self->crashed(conn->ends[to])) return;
      if (self->on_deliver) self->on_deliver(conn->ends[1 - to], conn->ends[to], frame);
      (void)p.to->try_send(std::move(frame));
    });
  }

  // Frames from ends[from]: false once its side of the link is closed.
  bool transmit(const std::shared_ptr<Conn>& conn, int from, ByteView frame) {
    int to = 1 - from;
    if (conn->pipes[to].closing || conn->dead) return false;
    const NodeId& sender = conn->ends[from];
    if (crashed(sender)) return true;  // a crashed node's engine says nothing
    if (on_send) on_send(sender, conn->ends[to], frame);
    Bytes copy(frame.begin(), frame.end());
    if (crosses(sender, conn->ends[to])) {
      auto& queue = held[conn.get()];
      if (queue.empty()) held_order.push_back(conn);
      queue.emplace_back(to, std::move(copy));
      return true;
    }
    deliver(conn, to, std::move(copy));
    return true;
  }

  // Ends the direction towards ends[to] after what is in flight.
  void end_pipe(const std::shared_ptr<Conn>& conn, int to) {
    Pipe& pipe = conn->pipes[to];
    if (pipe.closing) return;
    pipe.closing = true;
    if (crashed(conn->ends[1 - to])) return;  // silence: the idle time-out ends it
    // May fall at the same time as the last frame, but is scheduled after it, so that frame still
    // arrives before the end.
    at(std::max(pipe.last, now + conn->delay), [conn, to] { conn->pipes[to].to.reset(); });
  }

  // Ends both directions at once, without waiting for frames in flight: their events find no
  // sender and drop them.
  void kill(const std::shared_ptr<Conn>& conn) {
    conn->dead = true;
    for (Pipe& p : conn->pipes) {
      p.closing = true;
      p.to.reset();
    }
  }

  std::function<void(const NodeId&, const NodeId&, ByteView)> on_send, on_deliver;
};

namespace {

using State = SimNetwork::State;

// Waits `d` of simulated time.
runtime::Task<void> sleep(std::shared_ptr<State> state, Micros d) {
  auto [tx, rx] = runtime::channel<int>(1);
  // The event owns the only sender, so discarding the event also wakes the sleeper, which the
  // network's destructor relies on.
  state->at(state->now + d, [tx = std::move(tx)]() mutable { (void)tx.try_send(0); });
  (void)co_await rx.recv();
}

class SimClock : public platform::gossip::Clock {
 public:
  explicit SimClock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  time_point now() const override { return time_point(state_->now); }
  runtime::Task<void> sleep(std::chrono::milliseconds duration) override {
    co_await gossip::sleep(state_, duration);
  }

 private:
  std::shared_ptr<State> state_;
};

class SimLink : public Link {
 public:
  SimLink(std::shared_ptr<State> state, std::shared_ptr<Conn> conn, int side, runtime::Receiver<Bytes> in)
      : state_(std::move(state)), conn_(std::move(conn)), side_(side), in_(std::move(in)) {}
  ~SimLink() override { close(); }

  const NodeId& peer() const override { return conn_->ends[1 - side_]; }
  runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override {
    auto got = co_await in_.recv();
    if (!got) co_return std::optional<Bytes>{};
    if (got->size() > max_len) co_return fail("frame is too long");
    co_return std::optional<Bytes>(std::move(*got));
  }
  runtime::Task<Status> send(ByteView frame) override {
    if (!state_->transmit(conn_, side_, frame)) co_return fail("the link is closed");
    co_return ok();
  }
  bool try_send(ByteView frame) override { return state_->transmit(conn_, side_, frame); }
  runtime::Task<void> finish() override {
    state_->end_pipe(conn_, 1 - side_);
    co_return;
  }
  // The two directions end differently: the peer still gets what is in flight and then the end,
  // while frames on their way here are dropped and the peer's next send fails at once.
  void close() override {
    state_->end_pipe(conn_, 1 - side_);
    conn_->pipes[side_].closing = true;
    conn_->pipes[side_].to.reset();
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Conn> conn_;
  int side_;
  runtime::Receiver<Bytes> in_;
};

class SimDialer : public Dialer {
 public:
  SimDialer(std::shared_ptr<State> state, NodeId self) : state_(std::move(state)), self_(self) {}

  runtime::Task<Result<std::unique_ptr<Link>>> dial(const NodeId& peer, std::string_view) override {
    auto state = state_;
    if (state->crashed(self_)) co_return fail("the node is down");
    // The caller learns nothing early: it waits the whole dial time-out in simulated time, as with
    // a peer that does not answer.
    if (state->crashed(peer) || state->crosses(self_, peer) || peer == self_) {
      co_await sleep(state, state->options.dial_timeout);
      co_return fail("no answer from the peer");
    }
    auto conn = std::make_shared<Conn>();
    conn->ends[0] = self_;
    conn->ends[1] = peer;
    conn->delay = state->draw_delay();
    auto [to_dialer, dialer_in] = runtime::unbounded_channel<Bytes>();
    auto [to_peer, peer_in] = runtime::unbounded_channel<Bytes>();
    conn->pipes[0].to = std::move(to_dialer);
    conn->pipes[1].to = std::move(to_peer);
    state->nodes[self_].conns.push_back(conn);
    state->nodes[peer].conns.push_back(conn);
    // The handshake: the peer has the link after one way, we after a round trip.
    auto theirs = std::make_shared<std::unique_ptr<Link>>(std::make_unique<SimLink>(state, conn, 1, std::move(peer_in)));
    state->at(state->now + conn->delay, [state, conn, peer, theirs] {
      if (conn->dead || state->crashed(peer)) return;
      state->nodes[peer].accept(std::move(*theirs));
    });
    // With a delay of 20 the peer accepts at 20 and the dialer returns at 40. Frames the peer
    // sends in between wait in dialer_in.
    co_await sleep(state, 2 * conn->delay);
    if (conn->dead || state->crashed(self_)) co_return fail("the link ended during the handshake");
    co_return std::unique_ptr<Link>(std::make_unique<SimLink>(state, conn, 0, std::move(dialer_in)));
  }

 private:
  std::shared_ptr<State> state_;
  NodeId self_;
};

}  // namespace

SimNetwork::SimNetwork(SimOptions options) : state_(std::make_shared<State>()) {
  state_->options = options;
  state_->rng.seed(options.seed);
  state_->executor = context_.get_executor();
}

// The order matters: killing the connections wakes tasks waiting in recv, clearing the events
// wakes those asleep, and polling then lets them run on. Clearing also breaks a cycle, as events
// hold the State that holds them.
SimNetwork::~SimNetwork() {
  for (auto& [id, node] : state_->nodes) {
    for (auto& weak : node.conns) {
      if (auto conn = weak.lock()) state_->kill(conn);
    }
  }
  state_->events = {};
  while (context_.poll() > 0) {
  }
}

platform::runtime::Executor SimNetwork::executor() { return state_->executor; }
Micros SimNetwork::now() const { return state_->now; }
std::mt19937_64& SimNetwork::rng() { return state_->rng; }
std::shared_ptr<platform::gossip::Clock> SimNetwork::clock() { return std::make_shared<SimClock>(state_); }
bool SimNetwork::online(const NodeId& id) const { return !state_->crashed(id); }

std::shared_ptr<Dialer> SimNetwork::add_node(const NodeId& id, Accept accept) {
  state_->nodes[id].accept = std::move(accept);
  return std::make_shared<SimDialer>(state_, id);
}

void SimNetwork::run_until(Micros until) {
  state_->on_send = on_send;
  state_->on_deliver = on_deliver;
  // Keeps the context from stopping when a poll finds nothing to do, so that tasks woken by later
  // events in this loop still run.
  auto work = boost::asio::make_work_guard(context_);
  for (;;) {
    while (context_.poll() > 0) {
    }
    if (state_->events.empty() || state_->events.top().at > until) break;
    // Taken out before it runs, because running it may push new events and reorder the queue.
    auto event = state_->events.top();
    state_->events.pop();
    state_->now = std::max(state_->now, event.at);
    event.run();
  }
  state_->now = std::max(state_->now, until);
}

// The peers are told nothing: their sends still succeed but are dropped on arrival, until the idle
// time-out kills each connection the node had.
void SimNetwork::crash(const NodeId& id) {
  auto it = state_->nodes.find(id);
  if (it == state_->nodes.end()) return;
  it->second.crashed = true;
  for (auto& weak : it->second.conns) {
    auto conn = weak.lock();
    if (!conn || conn->dead) continue;
    state_->at(state_->now + state_->options.idle_timeout, [state = state_, conn] { state->kill(conn); });
  }
  it->second.conns.clear();
}

void SimNetwork::partition(const std::set<NodeId>& side) {
  state_->side = side;
  // Ties the timer to this partition. With a time-out of 30, a partition at 0, a heal at 10 and a
  // partition at 20, the first timer fires at 30, finds epoch 3 instead of 1 and does nothing; the
  // second acts at 50.
  std::uint64_t epoch = ++state_->partition_epoch;
  // Links across that stay silent for the idle time-out end on both sides.
  state_->at(state_->now + state_->options.idle_timeout, [state = state_, epoch] {
    if (!state->side || state->partition_epoch != epoch) return;
    for (auto& [id, node] : state->nodes) {
      for (auto& weak : node.conns) {
        auto conn = weak.lock();
        if (conn && !conn->dead && state->crosses(conn->ends[0], conn->ends[1])) state->kill(conn);
      }
    }
  });
}

void SimNetwork::heal() {
  state_->side.reset();
  ++state_->partition_epoch;
  auto order = std::move(state_->held_order);
  auto held = std::move(state_->held);
  // Goes by held_order, not by the map, whose order depends on addresses: each delivery may draw
  // from rng, so the order must be the same in every run. Delays count from the heal, and
  // connections that timed out lose their frames.
  for (auto& conn : order) {
    for (auto& [to, frame] : held[conn.get()]) {
      if (!conn->dead) state_->deliver(conn, to, std::move(frame));
    }
  }
}

}  // namespace quor::testing::gossip
