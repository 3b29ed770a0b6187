#include "platform/gossip/gossip.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/blake3.h"
#include "platform/gossip/delta.h"
#include "platform/gossip/wire.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "tests/support/gossip/loopback.h"

namespace quor::platform::gossip {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using testing::gossip::Loopback;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct FakeNeighbour;
struct FakePeer;

class GossipTest : public ::testing::Test {
 protected:
  GossipTest() : rt_(runtime::RuntimeOptions{2}) {}
  ~GossipTest() override {
    for (auto& n : nodes_) n->shutdown();
    net_.close_all();
    rt_.shutdown();
  }

  // A node on its own QUIC endpoint on loopback.
  std::shared_ptr<Gossip> node(Config config = {}) {
    auto key = core::crypto::SigningKey::generate();
    auto holder = std::make_shared<std::shared_ptr<Gossip>>();
    auto ep = net_.open(key, {{std::string(Gossip::kAlpn), [holder](std::unique_ptr<Link> l) {
                                 if (*holder) (*holder)->accept(std::move(l));
                               }}});
    auto g = Gossip::start(rt_.executor(), ep.node_id(), std::make_shared<QuicDialer>(ep), config);
    *holder = g;
    nodes_.push_back(g);
    return g;
  }

  // Connects `peer` to `engine` and joins it to the test's topic there.
  void join(FakePeer& peer, Gossip& engine, runtime::Receiver<Event>& events);
  // A FakeNeighbour, up once this returns.
  FakeNeighbour fake_neighbour(Config config = {}, std::shared_ptr<Dialer> dialer = nullptr);

  // The next event of `kind`, skipping others; fails after a few seconds.
  Event next(runtime::Receiver<Event>& events, Event::Kind kind) {
    return rt_.block_on([&]() -> Task<Event> {
      for (;;) {
        auto got = co_await runtime::timeout(5s, events.recv());
        if (!got || !*got) {
          ADD_FAILURE() << "no event of the expected kind";
          co_return Event{};
        }
        if ((*got)->kind == kind) co_return std::move(**got);
      }
    }());
  }
  void send(const TopicSender& s, std::string_view msg, bool direct = false) {
    auto r = rt_.block_on(direct ? s.broadcast_neighbors(bytes(msg)) : s.broadcast(bytes(msg)));
    ASSERT_TRUE(r) << r.error().message();
  }
  // Everything received until `marker` arrives.
  std::vector<std::string> until(runtime::Receiver<Event>& events, std::string_view marker) {
    std::vector<std::string> seen;
    for (;;) {
      Event e = next(events, Event::Kind::kReceived);
      if (e.content.empty() || text(e.content) == marker) return seen;
      seen.push_back(text(e.content));
    }
  }

  runtime::Runtime rt_;
  Loopback net_{rt_};
  std::vector<std::shared_ptr<Gossip>> nodes_;
  TopicId topic_ = [] {
    TopicId t{};
    t[31] = 1;
    return t;
  }();
};

// A link to a peer that exists only in the test: it reads the frames the
// test feeds it and keeps what the engine sends, saying by which road. While
// the test holds it, send() waits, as with a send buffer full; try_send()
// takes frames only while the test lets it.
class FakeLink : public Link {
 public:
  struct Sent {
    Frame frame;
    bool at_once;  // through try_send, on the engine's caller's thread
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Sent> sent;
    bool takes_at_once = true;
    runtime::Notify released;
    bool held = false;
    bool closed = false;

    std::vector<Sent> wait_for(std::size_t count) {
      std::unique_lock lock(mu);
      changed.wait_for(lock, 5s, [&] { return sent.size() >= count; });
      return sent;
    }
    bool wait_closed(std::chrono::milliseconds limit) {
      std::unique_lock lock(mu);
      return changed.wait_for(lock, limit, [&] { return closed; });
    }
    void record(ByteView bytes, bool at_once) {
      std::lock_guard lock(mu);
      sent.push_back({decode_frame(bytes, 4096).value(), at_once});
      changed.notify_all();
    }
  };

  FakeLink(NodeId peer, std::shared_ptr<Shared> shared, runtime::Receiver<Bytes> incoming)
      : peer_(peer), shared_(std::move(shared)), incoming_(std::move(incoming)) {}
  const NodeId& peer() const override { return peer_; }
  Task<Result<std::optional<Bytes>>> recv(std::size_t) override {
    auto got = co_await incoming_.recv();
    co_return got;
  }
  Task<Status> send(ByteView frame) override {
    bool held;
    {
      std::lock_guard lock(shared_->mu);
      held = shared_->held;
    }
    if (held) co_await shared_->released.notified();
    shared_->record(frame, false);
    co_return ok();
  }
  bool try_send(ByteView frame) override {
    {
      std::lock_guard lock(shared_->mu);
      if (!shared_->takes_at_once) return false;
    }
    shared_->record(frame, true);
    return true;
  }
  Task<void> finish() override { co_return; }
  void close() override {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    shared_->changed.notify_all();
  }

 private:
  NodeId peer_;
  std::shared_ptr<Shared> shared_;
  runtime::Receiver<Bytes> incoming_;
};

// Opens a FakeLink to any peer, fed through the channel the test keeps.
class FakeDialer : public Dialer {
 public:
  struct Peer {
    std::shared_ptr<FakeLink::Shared> shared = std::make_shared<FakeLink::Shared>();
    std::optional<runtime::Sender<Bytes>> feed;
  };
  Task<Result<std::unique_ptr<Link>>> dial(const NodeId& peer, std::string_view) override {
    auto [feed, incoming] = runtime::unbounded_channel<Bytes>();
    std::lock_guard lock(mu);
    Peer& p = peers[peer];
    p.feed = std::move(feed);
    dialled.notify_all();
    co_return std::unique_ptr<Link>(std::make_unique<FakeLink>(peer, p.shared, std::move(incoming)));
  }
  // The link to `peer` once it is dialled, within a few seconds.
  std::shared_ptr<FakeLink::Shared> wait_dialled(const NodeId& peer) {
    std::unique_lock lock(mu);
    dialled.wait_for(lock, 5s, [&] { return peers.contains(peer); });
    return peers.contains(peer) ? peers[peer].shared : nullptr;
  }
  std::mutex mu;
  std::condition_variable dialled;
  std::map<NodeId, Peer> peers;  // read once the engine is idle
};

// A peer the test speaks for over a FakeLink, once the link is accepted.
struct FakePeer {
  NodeId id = core::crypto::SigningKey::generate().public_key();
  std::shared_ptr<FakeLink::Shared> shared = std::make_shared<FakeLink::Shared>();
  std::optional<runtime::Sender<Bytes>> feed;
  void send(const Frame& f) { ASSERT_FALSE(feed->try_send(encode(f))); }
  // Opens its link to `engine`.
  void connect(Gossip& engine) {
    auto [to_engine, incoming] = runtime::unbounded_channel<Bytes>();
    feed = std::move(to_engine);
    engine.accept(std::make_unique<FakeLink>(id, shared, std::move(incoming)));
  }
};

// An engine subscribed to the test's topic, and one peer
// that only the test speaks for, joined as its neighbour over a fake link.
struct FakeNeighbour {
  std::shared_ptr<Gossip> engine;
  std::optional<Subscription> sub;
  NodeId peer = core::crypto::SigningKey::generate().public_key();
  std::shared_ptr<FakeLink::Shared> link = std::make_shared<FakeLink::Shared>();
  runtime::Sender<Bytes> feed;
};

void GossipTest::join(FakePeer& peer, Gossip& engine, runtime::Receiver<Event>& events) {
  peer.connect(engine);
  peer.send(Frame{Frame::Kind::kJoin, topic_, {}});
  EXPECT_EQ(next(events, Event::Kind::kNeighborUp).peer, peer.id);
}

FakeNeighbour GossipTest::fake_neighbour(Config config, std::shared_ptr<Dialer> dialer) {
  FakeNeighbour f;
  f.engine = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), dialer, config);
  nodes_.push_back(f.engine);
  auto sub = f.engine->subscribe(topic_, {});
  EXPECT_TRUE(sub);
  f.sub = *std::move(sub);
  auto [feed, incoming] = runtime::unbounded_channel<Bytes>();
  f.feed = std::move(feed);
  f.engine->accept(std::make_unique<FakeLink>(f.peer, f.link, std::move(incoming)));
  EXPECT_FALSE(f.feed.try_send(encode(Frame{Frame::Kind::kJoin, topic_, {}})));
  EXPECT_EQ(next(f.sub->events, Event::Kind::kNeighborUp).peer, f.peer);
  return f;
}

TEST_F(GossipTest, FramesGoAtOnceOnlyWithNothingQueuedAheadOfThem) {
  FakeNeighbour f = fake_neighbour();
  auto& shared = f.link;
  auto& sub = f.sub;
  auto accepted = shared->wait_for(2);
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[0].frame.kind, Frame::Kind::kAccept);
  EXPECT_EQ(accepted[1].frame.kind, Frame::Kind::kSince);
  EXPECT_TRUE(accepted[0].at_once);  // nothing was queued: no wait for the writer

  // The link cannot take m0 now, so the writer takes it and waits in its
  // send; the link could take what follows at once, but m0 must go first.
  {
    std::lock_guard lock(shared->mu);
    shared->takes_at_once = false;
    shared->held = true;
  }
  ASSERT_TRUE(sub->sender.broadcast_now(bytes("m0")));
  {
    std::lock_guard lock(shared->mu);
    shared->takes_at_once = true;
  }
  for (std::string m : {"m1", "m2", "m3"}) ASSERT_TRUE(sub->sender.broadcast_now(bytes(m)));
  {
    std::lock_guard lock(shared->mu);
    EXPECT_EQ(shared->sent.size(), 2u);  // only the meeting: the rest wait behind m0
    shared->held = false;
  }
  shared->released.close();
  auto drained = shared->wait_for(6);
  ASSERT_EQ(drained.size(), 6u);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(text(drained[i].frame.payload), "m" + std::to_string(i - 2));
    EXPECT_FALSE(drained[i].at_once);
  }

  // Once the writer has let go of m3 (just after the link took it), frames
  // go at once again, still in order.
  bool at_once = false;
  std::size_t count = 6;
  while (!at_once && count < 50) {
    const std::string m = "m" + std::to_string(count - 2);
    ASSERT_TRUE(sub->sender.broadcast_now(bytes(m)));
    auto sent = shared->wait_for(++count);
    ASSERT_EQ(sent.size(), count);
    EXPECT_EQ(text(sent.back().frame.payload), m);
    at_once = sent.back().at_once;
    if (!at_once) rt_.block_on(runtime::sleep(10ms));
  }
  EXPECT_TRUE(at_once);
}

// A peer killed and started again dials anew while our link to its old self
// still looks open: it is met again there, and nothing more goes down the
// old link, which would swallow it until its idle limit.
TEST_F(GossipTest, APeerThatJoinsOverANewLinkIsMetAgainAndServedThere) {
  FakeNeighbour f = fake_neighbour();
  auto& [g, sub, peer, old_link, old_feed] = f;
  ASSERT_EQ(old_link->wait_for(2).size(), 2u);  // the accept and kSince

  // A join again over the same link (a periodic one) is no new meeting.
  ASSERT_FALSE(old_feed.try_send(encode(Frame{Frame::Kind::kJoin, topic_, {}})));
  ASSERT_EQ(old_link->wait_for(3).size(), 3u);
  EXPECT_FALSE(sub->events.try_recv());  // the event would come before the accept

  auto new_link = std::make_shared<FakeLink::Shared>();
  auto [new_feed, new_incoming] = runtime::unbounded_channel<Bytes>();
  g->accept(std::make_unique<FakeLink>(peer, new_link, std::move(new_incoming)));
  ASSERT_FALSE(new_feed.try_send(encode(Frame{Frame::Kind::kJoin, topic_, {}})));
  EXPECT_EQ(next(sub->events, Event::Kind::kNeighborUp).peer, peer);
  ASSERT_TRUE(sub->sender.broadcast_now(bytes("after")));
  auto sent = new_link->wait_for(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].frame.kind, Frame::Kind::kAccept);
  EXPECT_EQ(sent[1].frame.kind, Frame::Kind::kSince);
  EXPECT_EQ(text(sent[2].frame.payload), "after");
  EXPECT_EQ(old_link->wait_for(4).size(), 3u);  // nothing more on the old one
}

// A neighbour that crashed says nothing, and its connection would end only
// at its idle limit: a quiet link is probed and let go when the probe goes
// unanswered. An engine that predates the probe is never asked, as it could
// not answer.
TEST_F(GossipTest, AQuietNeighbourIsProbedAndLetGoWhenItDoesNotAnswer) {
  struct Case {
    const char* name;
    bool newer;    // has sent a frame only newer engines send
    bool answers;  // answers each probe
  };
  for (const Case& c : {Case{"answers", true, true}, Case{"silent", true, false}, Case{"older", false, false}}) {
    SCOPED_TRACE(c.name);
    auto dialer = std::make_shared<FakeDialer>();
    FakeNeighbour f = fake_neighbour(Config{.probe_after = 100ms}, dialer);
    auto& shared = f.link;
    auto& feed = f.feed;
    if (c.newer) {  // a frame only newer engines send
      ASSERT_FALSE(feed.try_send(encode(Frame{Frame::Kind::kPrune, topic_, {}})));
    }

    auto pings = [&] {
      std::size_t n = 0;
      for (const auto& sent : shared->wait_for(0)) n += sent.frame.kind == Frame::Kind::kPing;
      return n;
    };
    if (!c.newer) {
      EXPECT_FALSE(shared->wait_closed(600ms));
      EXPECT_EQ(pings(), 0u);
      continue;
    }
    if (!c.answers) {
      EXPECT_TRUE(shared->wait_closed(5s));
      EXPECT_GE(pings(), 1u);
      // It may only have been cut off for a while: it is asked again later.
      f.feed = {};  // the link ends
      auto again = dialer->wait_dialled(f.peer);
      ASSERT_TRUE(again);
      auto asked = again->wait_for(1);
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked[0].frame.kind, Frame::Kind::kJoin);
      continue;
    }
    // Each probe answered keeps the link, and the watch goes on.
    for (std::size_t answered = 0; answered < 3; ++answered) {
      auto sent = shared->wait_for(0);
      for (auto deadline = std::chrono::steady_clock::now() + 5s;
           pings() <= answered && std::chrono::steady_clock::now() < deadline;) {
        sent = shared->wait_for(sent.size() + 1);
      }
      ASSERT_EQ(pings(), answered + 1);
      EXPECT_FALSE(shared->wait_closed(0ms));
      ASSERT_FALSE(feed.try_send(encode(Frame{Frame::Kind::kPong, topic_, {}})));
    }
    EXPECT_FALSE(shared->wait_closed(150ms));
  }
}

// Real time, counting the waits begun on it.
class CountingClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  Task<void> sleep(std::chrono::milliseconds duration) override {
    ++waits;
    co_await runtime::sleep(duration);
  }
  std::atomic<int> waits{0};
};

// An idle device holds a few topics for each server it knows; one that has
// lost no neighbour has nobody to ask again, and wakes for nothing.
TEST_F(GossipTest, ATopicWithoutSuspectsSetsNoTimer) {
  auto clock = std::make_shared<CountingClock>();
  auto engine = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                              Config{.probe_after = 10ms}, clock);
  nodes_.push_back(engine);
  auto sub = engine->subscribe(topic_, {});
  ASSERT_TRUE(sub) << sub.error().message();
  std::this_thread::sleep_for(500ms);  // a dozen rounds of asking again, were there any
  EXPECT_EQ(clock->waits.load(), 0);
}

TEST_F(GossipTest, TwoHopsAwayDeliveredOnceAndNeverToSelf) {
  // One neighbour is enough for each: a and c stay two hops apart.
  Config config;
  config.min_neighbours = 1;
  auto a = node(config), b = node(config), c = node(config);
  auto sb = b->subscribe(topic_, {});
  auto sa = a->subscribe(topic_, {b->self()});
  auto sc = c->subscribe(topic_, {b->self()});
  ASSERT_TRUE(sa && sb && sc);
  EXPECT_EQ(next(sa->events, Event::Kind::kNeighborUp).peer, b->self());
  EXPECT_EQ(next(sc->events, Event::Kind::kNeighborUp).peer, b->self());

  send(sc->sender, "hello");
  send(sc->sender, "hello");  // the same bytes again are a repeat
  send(sc->sender, "end");
  Event got = next(sa->events, Event::Kind::kReceived);
  EXPECT_EQ(text(got.content), "hello");
  EXPECT_EQ(got.peer, b->self());  // delivered through the middle node
  EXPECT_TRUE(until(sa->events, "end").empty());
  EXPECT_EQ(until(sb->events, "end"), std::vector<std::string>{"hello"});

  // The sender hears others but never itself.
  send(sa->sender, "from a");
  EXPECT_EQ(text(next(sc->events, Event::Kind::kReceived).content), "from a");
  EXPECT_EQ(sc->events.size(), 0u);
}

TEST_F(GossipTest, TriangleDeliversEachMessageOnce) {
  auto a = node(), b = node(), c = node();
  auto sa = a->subscribe(topic_, {});
  auto sb = b->subscribe(topic_, {a->self()});
  auto sc = c->subscribe(topic_, {a->self(), b->self()});
  ASSERT_TRUE(sa && sb && sc);
  next(sc->events, Event::Kind::kNeighborUp);
  next(sc->events, Event::Kind::kNeighborUp);
  next(sb->events, Event::Kind::kNeighborUp);
  next(sb->events, Event::Kind::kNeighborUp);
  for (int i = 0; i < 5; ++i) send(sc->sender, "m" + std::to_string(i));
  // Once the triangle is a tree, a message may overtake another on its way
  // (one pushed, one asked for), so each side takes five and then waits for
  // repeats that must not come.
  auto five = [&](runtime::Receiver<Event>& events) {
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) got.push_back(text(next(events, Event::Kind::kReceived).content));
    rt_.block_on(runtime::sleep(300ms));
    while (auto e = events.try_recv()) {
      if (e->kind == Event::Kind::kReceived) got.push_back(text(e->content));
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  std::vector<std::string> want = {"m0", "m1", "m2", "m3", "m4"};
  auto at_a = five(sa->events);
  auto at_b = five(sb->events);
  EXPECT_EQ(at_a, want);
  EXPECT_EQ(at_b, want);
}

TEST_F(GossipTest, DirectMessagesStayWithNeighbours) {
  // One neighbour is enough for each: a and c stay two hops apart.
  Config config;
  config.min_neighbours = 1;
  auto a = node(config), b = node(config), c = node(config);
  auto sb = b->subscribe(topic_, {});
  auto sa = a->subscribe(topic_, {b->self()});
  auto sc = c->subscribe(topic_, {b->self()});
  next(sa->events, Event::Kind::kNeighborUp);
  next(sc->events, Event::Kind::kNeighborUp);
  send(sc->sender, "near", /*direct=*/true);
  send(sc->sender, "far");
  EXPECT_EQ(until(sb->events, "far"), std::vector<std::string>{"near"});
  EXPECT_TRUE(until(sa->events, "far").empty());
}

TEST_F(GossipTest, BroadcastNowQueuesBeforeReturningOutsideAnyTask) {
  auto a = node(), b = node();
  auto sb = b->subscribe(topic_, {});
  auto sa = a->subscribe(topic_, {b->self()});
  next(sa->events, Event::Kind::kNeighborUp);
  next(sb->events, Event::Kind::kNeighborUp);
  // From the test's own thread: nothing runs it later, so it is queued now,
  // ahead of the broadcast that follows it.
  ASSERT_TRUE(sa->sender.broadcast_now(bytes("now")));
  send(sa->sender, "after");
  EXPECT_EQ(until(sb->events, "after"), std::vector<std::string>{"now"});
  sa->sender.leave();
  EXPECT_EQ(sa->sender.broadcast_now(bytes("x")).error().message(), "not subscribed to this topic");
}

TEST_F(GossipTest, LeavingTellsNeighboursAndJoinAddsPeersLater) {
  auto a = node(), b = node();
  auto sa = a->subscribe(topic_, {});
  auto sb = b->subscribe(topic_, {});
  ASSERT_TRUE(sa && sb);
  ASSERT_TRUE(rt_.block_on(sb->sender.join_peers({a->self(), b->self()})));  // self is skipped
  EXPECT_EQ(next(sa->events, Event::Kind::kNeighborUp).peer, b->self());
  EXPECT_EQ(next(sb->events, Event::Kind::kNeighborUp).peer, a->self());
  sb->sender.leave();
  EXPECT_EQ(next(sa->events, Event::Kind::kNeighborDown).peer, b->self());
  // b's stream ended, and its sender no longer works.
  EXPECT_FALSE(rt_.block_on(sb->events.recv()));
  EXPECT_EQ(rt_.block_on(sb->sender.broadcast(bytes("x"))).error().message(), "not subscribed to this topic");
  // A peer that goes away altogether is a neighbour down too.
  auto c = node();
  auto sc = c->subscribe(topic_, {a->self()});
  EXPECT_EQ(next(sa->events, Event::Kind::kNeighborUp).peer, c->self());
  net_.close(c->self());  // the node goes away without a word
  EXPECT_EQ(next(sa->events, Event::Kind::kNeighborDown).peer, c->self());
}

TEST_F(GossipTest, RefusedJoinerAsksAnotherMemberAndEndsUpJoined) {
  auto dialer = std::make_shared<FakeDialer>();
  Config config;
  config.min_neighbours = 1;
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), dialer, config);
  nodes_.push_back(g);
  const NodeId full = core::crypto::SigningKey::generate().public_key();
  const NodeId other = core::crypto::SigningKey::generate().public_key();
  auto sub = g->subscribe(topic_, {full});
  ASSERT_TRUE(sub);
  auto asked = [&](const NodeId& peer) {
    for (int i = 0; i < 100 && !dialer->peers.contains(peer); ++i) rt_.block_on(runtime::sleep(10ms));
    EXPECT_TRUE(dialer->peers.contains(peer));
    auto sent = dialer->peers[peer].shared->wait_for(1);
    return sent.empty() ? Frame{} : sent[0].frame;
  };
  ASSERT_EQ(asked(full).kind, Frame::Kind::kJoin);
  // The full member names another and says no.
  Bytes list(other.begin(), other.end());
  auto& feed = *dialer->peers[full].feed;
  ASSERT_FALSE(feed.try_send(encode(Frame{Frame::Kind::kPeers, topic_, list})));
  ASSERT_FALSE(feed.try_send(encode(Frame{Frame::Kind::kLeave, topic_, {}})));
  EXPECT_EQ(asked(other).kind, Frame::Kind::kJoin);
  ASSERT_FALSE(dialer->peers[other].feed->try_send(encode(Frame{Frame::Kind::kAccept, topic_, {}})));
  EXPECT_EQ(next(sub->events, Event::Kind::kNeighborUp).peer, other);
}

TEST_F(GossipTest, JoinPastTheBoundTakesTheSeatOfANeighbourWhoIsToldWhomToAsk) {
  Config config;
  config.max_neighbours = 2;
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr, config);
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  using Peer = FakePeer;
  std::vector<Peer> peers(3);
  for (Peer& p : peers) join(p, *g, sub->events);
  // The third was accepted; one of the first two was let go, with a list
  // that names the newcomer.
  EXPECT_EQ(peers[2].shared->wait_for(1).at(0).frame.kind, Frame::Kind::kAccept);
  NodeId out = next(sub->events, Event::Kind::kNeighborDown).peer;
  auto it = std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.id == out; });
  ASSERT_NE(it, peers.end());
  ASSERT_NE(it, peers.begin() + 2);
  std::vector<Frame::Kind> kinds;
  bool names_newcomer = false;
  auto sent_out = it->shared->wait_for(3);
  if (sent_out.back().frame.kind != Frame::Kind::kLeave) sent_out = it->shared->wait_for(4);
  for (const auto& sent : sent_out) {
    kinds.push_back(sent.frame.kind);
    const Bytes& pl = sent.frame.payload;
    if (sent.frame.kind == Frame::Kind::kPeers) {
      for (std::size_t i = 0; i + 32 <= pl.size(); i += 32) {
        names_newcomer |= std::equal(pl.begin() + i, pl.begin() + i + 32, peers[2].id.begin());
      }
    }
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], Frame::Kind::kAccept);
  EXPECT_EQ(kinds[kinds.size() - 2], Frame::Kind::kPeers);
  EXPECT_EQ(kinds.back(), Frame::Kind::kLeave);
  EXPECT_TRUE(names_newcomer);
}

// Whether `link` was sent a frame of `kind` with `payload`, waiting a while.
// Whether a frame the test can tell by `is` goes out within a few seconds.
template <class Is>
bool was_sent_where(FakeLink::Shared& link, Is is) {
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard lock(link.mu);
      for (const auto& sent : link.sent) {
        if (is(sent.frame)) return true;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}
bool was_sent(FakeLink::Shared& link, Frame::Kind kind, const Bytes& payload) {
  return was_sent_where(link, [&](const Frame& f) { return f.kind == kind && f.payload == payload; });
}
bool was_sent_kind(FakeLink::Shared& link, Frame::Kind kind) {
  return was_sent_where(link, [&](const Frame& f) { return f.kind == kind; });
}
// How many frames of `kind` went to `link` so far; with `bare`, only those
// without a payload (a graft that names no message).
std::ptrdiff_t count_sent(FakeLink::Shared& link, Frame::Kind kind, bool bare = false) {
  std::lock_guard lock(link.mu);
  return std::count_if(link.sent.begin(), link.sent.end(), [&](const FakeLink::Sent& s) {
    return s.frame.kind == kind && (!bare || s.frame.payload.empty());
  });
}

TEST_F(GossipTest, RepeatsTurnPushesIntoAnnouncementsThatCanBeAskedFor) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                         Config{.repeats_to_prune = 1});
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  using Peer = FakePeer;
  // `first` delivers the message first; `newer` and `older` repeat it, and
  // only `newer` has shown it takes announcements (by naming members).
  Peer first, newer, older;
  for (Peer* p : {&first, &newer, &older}) join(*p, *g, sub->events);
  newer.send(Frame{Frame::Kind::kPeers, topic_, Bytes(first.id.begin(), first.id.end())});
  first.send(Frame{Frame::Kind::kMessage, topic_, bytes("m")});
  EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "m");
  newer.send(Frame{Frame::Kind::kMessage, topic_, bytes("m")});
  older.send(Frame{Frame::Kind::kMessage, topic_, bytes("m")});
  EXPECT_TRUE(was_sent(*newer.shared, Frame::Kind::kPrune, {}));
  EXPECT_TRUE(was_sent(*older.shared, Frame::Kind::kPrune, {}));  // dropped by an older engine

  ASSERT_TRUE(sub->sender.broadcast_now(bytes("x")));
  auto id = core::blake3::Hasher().update(topic_).update(bytes("x")).finalize().view();
  Bytes hash(id.begin(), id.end());
  EXPECT_TRUE(was_sent(*first.shared, Frame::Kind::kMessage, bytes("x")));
  EXPECT_TRUE(was_sent(*older.shared, Frame::Kind::kMessage, bytes("x")));  // it could not ask
  EXPECT_TRUE(was_sent(*newer.shared, Frame::Kind::kAnnounce, hash));
  {
    std::lock_guard lock(newer.shared->mu);
    for (const auto& sent : newer.shared->sent) EXPECT_NE(text(sent.frame.payload), "x");
  }
  // Asking for it brings it, and pushes from then on.
  newer.send(Frame{Frame::Kind::kGraft, topic_, hash});
  EXPECT_TRUE(was_sent(*newer.shared, Frame::Kind::kMessage, bytes("x")));
  ASSERT_TRUE(sub->sender.broadcast_now(bytes("y")));
  EXPECT_TRUE(was_sent(*newer.shared, Frame::Kind::kMessage, bytes("y")));
}

// Messages in flight together meet themselves on different links of a loop:
// a neighbour is pruned only once it has sent repeats enough in a row, so
// one loop is not cut in several places at once, and a link that still
// brings some messages first stays on the tree.
TEST_F(GossipTest, ANeighbourIsPrunedOnlyAfterRepeatsEnoughInARow) {
  struct Case {
    const char* steps;  // R: it repeats a message; F: it brings one first
    bool pruned;
  };
  for (const Case& c : {Case{"RRR", true}, Case{"RR", false}, Case{"RRFRR", false}, Case{"RFRRR", true}}) {
    SCOPED_TRACE(c.steps);
    auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                           Config{.repeats_to_prune = 3});
    nodes_.push_back(g);
    auto sub = g->subscribe(topic_, {});
    ASSERT_TRUE(sub);
    FakePeer first, other;
    for (FakePeer* p : {&first, &other}) join(*p, *g, sub->events);
    other.send(Frame{Frame::Kind::kPeers, topic_, Bytes(first.id.begin(), first.id.end())});
    int step = 0;
    for (const char* at = c.steps; *at; ++at, ++step) {
      const Bytes m = bytes("m" + std::to_string(step));
      if (*at == 'R') {
        first.send(Frame{Frame::Kind::kMessage, topic_, m});
        EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m);
      }
      other.send(Frame{Frame::Kind::kMessage, topic_, m});
      if (*at == 'F') {
        EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m);
      }
    }
    // Answered after the frames before it on the link: by then a prune
    // would have gone.
    other.send(Frame{Frame::Kind::kPing, topic_, {}});
    EXPECT_TRUE(was_sent_kind(*other.shared, Frame::Kind::kPong));
    EXPECT_EQ(count_sent(*other.shared, Frame::Kind::kPrune), c.pruned ? 1 : 0);
    EXPECT_EQ(count_sent(*first.shared, Frame::Kind::kPrune), 0);
    g->shutdown();
  }
}

// An announcement alone is mostly a frame's overhead: those to a peer that
// has shown it reads several in one frame wait for the tick to share it.
TEST_F(GossipTest, AnnouncementsShareAFrameOnlyWithPeersThatReadSeveral) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                         Config{.announce_tick = 200ms, .repeats_to_prune = 1});
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  // `first` delivers a message that the other two repeat, which makes them
  // links announced to; only `batching` has said kSince.
  FakePeer first, batching, single;
  for (FakePeer* p : {&first, &batching, &single}) join(*p, *g, sub->events);
  wire::Writer since;
  since.varint(0);
  batching.send(Frame{Frame::Kind::kSince, topic_, since.take()});
  single.send(Frame{Frame::Kind::kPeers, topic_, Bytes(first.id.begin(), first.id.end())});
  first.send(Frame{Frame::Kind::kMessage, topic_, bytes("m")});
  EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "m");
  for (FakePeer* p : {&batching, &single}) {
    p->send(Frame{Frame::Kind::kMessage, topic_, bytes("m")});
    EXPECT_TRUE(was_sent_kind(*p->shared, Frame::Kind::kPrune));
  }

  Bytes both;
  for (std::string_view m : {"x", "y"}) {
    ASSERT_TRUE(sub->sender.broadcast_now(bytes(m)));
    auto id = core::blake3::Hasher().update(topic_).update(bytes(m)).finalize().view();
    both.insert(both.end(), id.begin(), id.end());
  }
  EXPECT_TRUE(was_sent(*batching.shared, Frame::Kind::kAnnounce, both));
  EXPECT_TRUE(was_sent(*single.shared, Frame::Kind::kAnnounce, Bytes(both.begin(), both.begin() + 32)));
  EXPECT_TRUE(was_sent(*single.shared, Frame::Kind::kAnnounce, Bytes(both.begin() + 32, both.end())));
  // And a frame naming several is read as an announcement of each.
  Bytes unknown(64, 0);
  unknown[0] = 1;
  unknown[32] = 2;
  batching.send(Frame{Frame::Kind::kAnnounce, topic_, unknown});
  EXPECT_TRUE(was_sent(*batching.shared, Frame::Kind::kGraft, Bytes(unknown.begin(), unknown.begin() + 32)));
  EXPECT_TRUE(was_sent(*batching.shared, Frame::Kind::kGraft, Bytes(unknown.begin() + 32, unknown.end())));
}

// A neighbour that comes up may have missed messages while it was cut off:
// each side says how long it has been a member and is named what arrived
// since, once per meeting. Names from a peer we did not meet are not acted on.
TEST_F(GossipTest, ANeighbourThatComesUpIsNamedWhatArrivedWhileItWasAMember) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr);
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->sender.broadcast_now(bytes("a")));
  auto hash_of = [&](std::string_view m) {
    auto id = core::blake3::Hasher().update(topic_).update(bytes(m)).finalize().view();
    return Bytes(id.begin(), id.end());
  };
  auto since = [](std::uint64_t ms) {
    wire::Writer w;
    w.varint(ms);
    return w.take();
  };
  FakePeer peer;
  join(peer, *g, sub->events);
  EXPECT_TRUE(was_sent_kind(*peer.shared, Frame::Kind::kSince));
  peer.send(Frame{Frame::Kind::kSince, topic_, since(60'000)});
  EXPECT_TRUE(was_sent(*peer.shared, Frame::Kind::kRecent, hash_of("a")));
  // Asked again in the same meeting: no second answer.
  ASSERT_TRUE(sub->sender.broadcast_now(bytes("b")));
  peer.send(Frame{Frame::Kind::kSince, topic_, since(60'000)});

  // From a stranger, a list of hashes grafts nothing; an announcement after
  // it does.
  FakePeer stranger;
  stranger.connect(*g);
  stranger.send(Frame{Frame::Kind::kRecent, topic_, hash_of("unasked")});
  stranger.send(Frame{Frame::Kind::kAnnounce, topic_, hash_of("announced")});
  EXPECT_TRUE(was_sent(*stranger.shared, Frame::Kind::kGraft, hash_of("announced")));
  {
    std::lock_guard lock(stranger.shared->mu);
    for (const auto& sent : stranger.shared->sent) EXPECT_NE(sent.frame.payload, hash_of("unasked"));
  }
  std::lock_guard lock(peer.shared->mu);
  std::size_t recents = 0;
  for (const auto& sent : peer.shared->sent) recents += sent.frame.kind == Frame::Kind::kRecent;
  EXPECT_EQ(recents, 1u);
}

TEST_F(GossipTest, OversizedRefusedAndSlowSubscriberIsToldItLagged) {
  Config small;
  small.event_capacity = 4;
  auto a = node(), b = node(small);
  auto sb = b->subscribe(topic_, {});
  auto sa = a->subscribe(topic_, {b->self()});
  next(sa->events, Event::Kind::kNeighborUp);
  EXPECT_EQ(rt_.block_on(sa->sender.broadcast(Bytes(4097, 'x'))).error().message(), "broadcast message is too large");
  EXPECT_EQ(a->subscribe(topic_, {}).error().message(), "already subscribed to this topic");
  // b does not read while a sends more than its queue holds.
  for (int i = 0; i < 20; ++i) send(sa->sender, "n" + std::to_string(i));
  send(sa->sender, "end");
  rt_.block_on(runtime::sleep(300ms));
  std::vector<std::string> kept;
  while (auto e = sb->events.try_recv()) kept.push_back(text(e->content));
  EXPECT_EQ(kept.size(), 4u);  // the rest was dropped, not queued without bound
  // The next delivery first says that events were lost.
  send(sa->sender, "after");
  auto lagged = rt_.block_on(sb->events.recv());
  ASSERT_TRUE(lagged);
  EXPECT_EQ(lagged->kind, Event::Kind::kLagged);
  EXPECT_EQ(text(next(sb->events, Event::Kind::kReceived).content), "after");
}

// kSince as this engine writes it, or as the engine before it did: the time
// alone, which says only that several hashes fit one announcement.
Bytes since_frame(std::optional<Frame::Kind> newest, std::optional<std::uint64_t> number = std::nullopt) {
  wire::Writer w;
  w.varint(0);
  if (newest) w.varint(static_cast<std::uint64_t>(*newest));
  if (number) w.varint(*number);
  return w.take();
}

// The number the engine's kSince to `peer` gives the topic, within a few
// seconds.
std::optional<std::uint64_t> engine_number(FakeLink::Shared& peer) {
  std::optional<std::uint64_t> number;
  was_sent_where(peer, [&](const Frame& f) {
    wire::Reader r(f.payload, "");
    if (f.kind != Frame::Kind::kSince || !r.varint() || r.varint() != std::uint64_t{18}) return false;
    if (auto n = r.varint()) number = *n;
    return number.has_value();
  });
  return number;
}

// Claim-like messages of one device: the same opening, a new time and
// signature each.
Bytes claim_like(int round) {
  std::string text = R"({"namespace":")" + std::string(64, 'a') + R"(","account":")" + std::string(64, 'b') +
                     R"(","issuedAt":)" + std::to_string(1'800'000'000'000 + round) + R"(,"deviceCert":")" +
                     std::string(200, 'c') + R"(","signature":")" + std::string(128, static_cast<char>('d' + round)) +
                     R"("})";
  return bytes(text);
}

Bytes id_bytes(const TopicId& topic, const Bytes& message) {
  auto id = core::blake3::Hasher().update(topic).update(message).finalize().view();
  return Bytes(id.begin(), id.end());
}

// A message sent as its changes from an earlier one, as a newer engine sends it.
Frame delta_of(const TopicId& topic, const Bytes& base, const Bytes& message, std::uint8_t hops) {
  Bytes body = id_bytes(topic, base);
  Bytes id = id_bytes(topic, message);
  body.insert(body.end(), id.begin(), id.end());
  auto steps = delta::encode(base, message);
  EXPECT_TRUE(steps);
  if (steps) body.insert(body.end(), steps->begin(), steps->end());
  return Frame{Frame::Kind::kDeltaMessage, topic, std::move(body), hops};
}

// Engines of four ages share a topic: one that sends no kSince, one whose
// kSince names no newest kind, one that reads changes but not short ids,
// and one like this. Each is sent only frames it reads, and what each sends
// reaches the others.
TEST_F(GossipTest, EachPeerIsSentOnlyTheFramesItReads) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr);
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  FakePeer oldest, older, newer, newest;
  for (FakePeer* p : {&oldest, &older, &newer, &newest}) join(*p, *g, sub->events);
  older.send(Frame{Frame::Kind::kSince, topic_, since_frame(std::nullopt)});
  newer.send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kWholeGraft)});
  constexpr std::uint64_t kNewestNumber = 5;  // the newest peer's for the topic
  newest.send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kShortDelta, kNewestNumber)});
  // The engine says what it reads, and its number for the topic, in its own kSince.
  const auto number = engine_number(*newer.shared);
  ASSERT_TRUE(number);
  rt_.block_on(runtime::sleep(100ms));  // the kSince frames are read before the messages below

  const Bytes m0 = claim_like(0), m1 = claim_like(1), m2 = claim_like(2);
  oldest.send(Frame{Frame::Kind::kMessage, topic_, m0});
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m0);
  oldest.send(Frame{Frame::Kind::kMessage, topic_, m1});
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m1);
  EXPECT_TRUE(was_sent(*older.shared, Frame::Kind::kMessage, m1));
  // From the oldest the hops are not known; the second claim goes to the
  // newest as its changes from the first.
  EXPECT_TRUE(was_sent_where(*newer.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kHopMessage && f.payload == m0 && f.hops == Frame::kUnknownHops;
  }));
  EXPECT_TRUE(was_sent_where(*newer.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kDeltaMessage && f.payload.size() < m1.size() / 2 &&
           std::equal(f.payload.begin(), f.payload.begin() + 32, id_bytes(topic_, m0).begin());
  }));
  // To the newest with both named by short ids, and the topic by its number.
  EXPECT_TRUE(was_sent_where(*newest.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kShortDelta && f.number == kNewestNumber &&
           std::equal(f.payload.begin(), f.payload.begin() + 8, id_bytes(topic_, m0).begin()) &&
           std::equal(f.payload.begin() + 8, f.payload.begin() + 16, id_bytes(topic_, m1).begin());
  }));

  // From a newer engine, as changes: both older engines are sent it whole.
  newer.send(delta_of(topic_, m1, m2, 3));
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m2);
  EXPECT_TRUE(was_sent(*oldest.shared, Frame::Kind::kMessage, m2));
  EXPECT_TRUE(was_sent(*older.shared, Frame::Kind::kMessage, m2));
  // From the newest, named short and with the engine's number for the topic.
  const Bytes m3 = claim_like(3);
  Frame changes = delta_of(topic_, m2, m3, 2);
  changes.kind = Frame::Kind::kShortDelta;
  changes.payload.erase(changes.payload.begin() + 40, changes.payload.begin() + 64);
  changes.payload.erase(changes.payload.begin() + 8, changes.payload.begin() + 32);
  changes.number = *number;
  newest.send(changes);
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m3);
  EXPECT_TRUE(was_sent(*oldest.shared, Frame::Kind::kMessage, m3));
  EXPECT_TRUE(was_sent_where(*newer.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kDeltaMessage && std::equal(f.payload.begin(), f.payload.begin() + 32,
                                                             id_bytes(topic_, m2).begin());
  }));
  const std::pair<FakePeer*, Frame::Kind> reads[] = {
      {&oldest, Frame::Kind::kRecent}, {&older, Frame::Kind::kRecent}, {&newer, Frame::Kind::kWholeGraft}};
  for (const auto& [p, newest_read] : reads) {
    std::lock_guard lock(p->shared->mu);
    for (const auto& sent : p->shared->sent) {
      EXPECT_LE(sent.frame.kind, newest_read);
      EXPECT_FALSE(sent.frame.number);
    }
  }
}

// A topic keeps its number while the engine lives: a peer that still holds
// it after the topic was left and joined again reaches the new subscription.
TEST_F(GossipTest, ATopicLeftAndJoinedAgainKeepsItsNumber) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr);
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  FakePeer peer;
  join(peer, *g, sub->events);
  peer.send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kShortDelta, 0)});
  const auto number = engine_number(*peer.shared);
  ASSERT_TRUE(number);
  sub->sender.leave();
  auto again = g->subscribe(topic_, {});
  ASSERT_TRUE(again);
  Frame join_again{Frame::Kind::kJoin, {}, {}};
  join_again.number = *number;
  peer.send(join_again);
  EXPECT_EQ(next(again->events, Event::Kind::kNeighborUp).peer, peer.id);
}

// A peer that reads short ids is announced messages by them, is asked by
// them for what it announces, and has its asks by them answered.
TEST_F(GossipTest, ShortIdsAreAnnouncedAndAskedForByPeersThatReadThem) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                         Config{.graft_timeout = 50ms, .repeats_to_prune = 1});
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  FakePeer first, lazy;
  for (FakePeer* p : {&first, &lazy}) {
    join(*p, *g, sub->events);
    p->send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kShortDelta, 0)});
  }
  // A repeat from `lazy` makes it a link announced to.
  first.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("m"), 0});
  EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "m");
  lazy.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("m"), 0});
  EXPECT_TRUE(was_sent_kind(*lazy.shared, Frame::Kind::kPrune));

  first.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("x"), 1});
  EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "x");
  const Bytes x = id_bytes(topic_, bytes("x"));
  EXPECT_TRUE(was_sent_where(*lazy.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kShortAnnounce && f.number == 0u &&
           f.payload == Bytes{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], 2};
  }));
  lazy.send(Frame{Frame::Kind::kGraft, topic_, Bytes(x.begin(), x.begin() + 8)});
  EXPECT_TRUE(was_sent_where(*lazy.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kHopMessage && f.payload == bytes("x");
  }));

  // What it announces by a short id and never pushes is asked for by it.
  const Bytes y = id_bytes(topic_, bytes("y"));
  Bytes announced(y.begin(), y.begin() + 8);
  announced.push_back(3);
  first.send(Frame{Frame::Kind::kShortAnnounce, topic_, announced});
  EXPECT_TRUE(was_sent(*first.shared, Frame::Kind::kGraft, Bytes(y.begin(), y.begin() + 8)));
  first.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("y"), 3});
  EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "y");
  // Even a probe's answer names the topic by the peer's number.
  lazy.send(Frame{Frame::Kind::kPing, topic_, {}});
  EXPECT_TRUE(was_sent_where(*lazy.shared, [](const Frame& f) { return f.kind == Frame::Kind::kPong && f.number == 0u; }));
}

// Changes from a message the receiver lacks make it ask for the message
// whole; changes that do not build the message they name are dropped. A
// graft is answered with changes too, unless it asks for the whole.
TEST_F(GossipTest, ChangesFromAMissingMessageAreAskedForWholeAndForgedOnesDropped) {
  auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr);
  nodes_.push_back(g);
  auto sub = g->subscribe(topic_, {});
  ASSERT_TRUE(sub);
  FakePeer peer;
  join(peer, *g, sub->events);
  peer.send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kWholeGraft)});
  const Bytes m0 = claim_like(0), m1 = claim_like(1), m2 = claim_like(2);
  peer.send(delta_of(topic_, m0, m1, 1));
  EXPECT_TRUE(was_sent(*peer.shared, Frame::Kind::kWholeGraft, id_bytes(topic_, m1)));

  peer.send(Frame{Frame::Kind::kHopMessage, topic_, m0, 0});
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m0);
  Frame forged = delta_of(topic_, m0, m2, 1);
  std::copy_n(id_bytes(topic_, bytes("other")).begin(), 32, forged.payload.begin() + 32);
  peer.send(forged);
  peer.send(delta_of(topic_, m0, m2, 1));
  EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m2);  // and not the forged one before it

  peer.send(Frame{Frame::Kind::kGraft, topic_, id_bytes(topic_, m2)});
  EXPECT_TRUE(was_sent_where(*peer.shared, [&](const Frame& f) {
    return f.kind == Frame::Kind::kDeltaMessage && f.payload.size() < m2.size() / 2;
  }));
  peer.send(Frame{Frame::Kind::kWholeGraft, topic_, id_bytes(topic_, m2)});
  EXPECT_TRUE(was_sent(*peer.shared, Frame::Kind::kHopMessage, m2));
}

// A neighbour announced to through which the messages a pusher brings would
// have come a hop sooner on average is asked to push from then on, and the
// pusher to announce instead; paths as long leave the tree as it is. Whether
// the announcement comes before the push or after counts alike.
TEST_F(GossipTest, AShorterPathOnAverageTakesThePushersPlace) {
  struct Case {
    const char* name;
    std::uint8_t announced_hops;  // the pushes come after 5
    bool moves;
  };
  for (const Case& c : {Case{"a hop shorter", 3, true}, Case{"as long", 4, false}}) {
    SCOPED_TRACE(c.name);
    auto g = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr,
                           Config{.graft_timeout = 5s, .hop_samples = 4, .repeats_to_prune = 1});
    nodes_.push_back(g);
    auto sub = g->subscribe(topic_, {});
    ASSERT_TRUE(sub);
    FakePeer pusher, other;
    for (FakePeer* p : {&pusher, &other}) {
      join(*p, *g, sub->events);
      p->send(Frame{Frame::Kind::kSince, topic_, since_frame(Frame::Kind::kWholeGraft)});
    }
    // A repeat from `other` makes it a link announced to.
    pusher.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("first"), 0});
    EXPECT_EQ(text(next(sub->events, Event::Kind::kReceived).content), "first");
    other.send(Frame{Frame::Kind::kHopMessage, topic_, bytes("first"), 0});
    EXPECT_TRUE(was_sent_kind(*other.shared, Frame::Kind::kPrune));

    auto sent = [](FakePeer& p, Frame::Kind kind) { return count_sent(*p.shared, kind, /*bare=*/true); };
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(sent(pusher, Frame::Kind::kPrune), 0) << "after " << i << " messages";
      const Bytes m = bytes("m" + std::to_string(i));
      Bytes announced = id_bytes(topic_, m);
      announced.push_back(c.announced_hops);
      const bool announced_first = i % 2 == 0;
      if (announced_first) {
        other.send(Frame{Frame::Kind::kHopAnnounce, topic_, announced});
        rt_.block_on(runtime::sleep(50ms));
      }
      pusher.send(Frame{Frame::Kind::kHopMessage, topic_, m, 4});
      EXPECT_EQ(next(sub->events, Event::Kind::kReceived).content, m);
      if (!announced_first) {
        other.send(Frame{Frame::Kind::kHopAnnounce, topic_, announced});
        rt_.block_on(runtime::sleep(50ms));
      }
    }
    EXPECT_EQ(sent(other, Frame::Kind::kGraft), c.moves ? 1 : 0);
    EXPECT_EQ(sent(pusher, Frame::Kind::kPrune), c.moves ? 1 : 0);
    g->shutdown();
  }
}

}  // namespace
}  // namespace quor::platform::gossip
