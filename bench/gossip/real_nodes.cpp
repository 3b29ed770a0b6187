// The broadcast between real QUIC endpoints on loopback, one process:
// gossip_real_nodes [nodes] [messages]. Each node joins one topic through 3
// random earlier ones; messages then go out one at a time from random nodes.
// Per message: the time until 99 % and all of the nodes have it, and the
// bytes of frames the busiest node sent. The reference, in the same run, is
// one message between two neighbours on a topic of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "bench/compare.h"
#include "platform/gossip/gossip.h"
#include "platform/gossip/quic_link.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "tests/support/gossip/loopback.h"

namespace {

using namespace quor;
using namespace std::chrono_literals;
namespace g = platform::gossip;
namespace runtime = platform::runtime;
using SteadyTime = std::chrono::steady_clock;

// Counts the bytes a node hands its links, length prefixes included.
class CountingLink : public g::Link {
 public:
  // The counter is shared, not owned: all links of one node add to the same atomic, so its value
  // is the node's total over dialled and accepted links alike.
  CountingLink(std::unique_ptr<g::Link> inner, std::shared_ptr<std::atomic<std::uint64_t>> sent)
      : inner_(std::move(inner)), sent_(std::move(sent)) {}
  const g::NodeId& peer() const override { return inner_->peer(); }
  runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override { return inner_->recv(max_len); }
  // Counts before the inner send is awaited, so a frame whose send later fails is still in the
  // total. The 4 stands for the length prefix: a 200-byte frame adds 204.
  runtime::Task<Status> send(ByteView frame) override {
    *sent_ += frame.size() + 4;
    return inner_->send(frame);
  }
  bool try_send(ByteView frame) override {
    // Unlike send, this counts only after the inner link has taken the frame, so a refused frame
    // that the caller tries again is not counted twice.
    if (!inner_->try_send(frame)) return false;
    *sent_ += frame.size() + 4;
    return true;
  }
  runtime::Task<void> finish() override { return inner_->finish(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<g::Link> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;
};

// Wraps the links a node opens itself; start() wraps the ones it accepts. Both sides are needed,
// since a node sends on a link whichever end dialled it.
class CountingDialer : public g::Dialer {
 public:
  CountingDialer(std::shared_ptr<g::Dialer> inner, std::shared_ptr<std::atomic<std::uint64_t>> sent)
      : inner_(std::move(inner)), sent_(std::move(sent)) {}
  runtime::Task<Result<std::unique_ptr<g::Link>>> dial(const g::NodeId& peer, std::string_view alpn) override {
    auto link = co_await inner_->dial(peer, alpn);
    // A failed dial goes back unchanged, with no link to wrap.
    if (!link) co_return link;
    co_return std::unique_ptr<g::Link>(std::make_unique<CountingLink>(*std::move(link), sent_));
  }

 private:
  std::shared_ptr<g::Dialer> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;
};

struct Node {
  std::shared_ptr<g::Gossip> engine;
  std::optional<g::TopicSender> sender;
  // Made together with the node, so start() can hand the same counter to the accept handler and to
  // the dialer before the engine exists.
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// When each node first had each message.
struct Arrivals {
  // The receiving tasks run on the runtime's workers and take this before they touch `at`.
  std::mutex mu;
  std::vector<SteadyTime::time_point> sent;
  // A default time_point means "not arrived yet". Both dimensions must be set before subscribe(),
  // because the receiving tasks index into it and never grow it.
  std::vector<std::vector<SteadyTime::time_point>> at;  // [message][node]
};

// The message number sits in the first 8 bytes in the machine's own byte order. The receiving task
// copies it back the same way, which works because sender and receiver share one process.
Bytes numbered(std::uint64_t n) {
  Bytes payload(200, 0);
  std::memcpy(payload.data(), &n, sizeof n);
  return payload;
}

std::vector<Node> start(runtime::Runtime& rt, quor::testing::gossip::Loopback& net, std::size_t count) {
  std::vector<Node> nodes(count);
  for (Node& node : nodes) {
    auto key = core::crypto::SigningKey::generate();
    // Breaks a circle: the accept handler needs the engine, but the engine needs the node id of
    // the endpoint that is opened with that handler. The handler gets this empty slot, filled once
    // the engine exists. The pointer is weak so that the handler does not keep the engine alive;
    // when lock() finds nothing, the link is dropped.
    auto holder = std::make_shared<std::weak_ptr<g::Gossip>>();
    auto sent = node.sent;
    auto ep = net.open(key, {{std::string(g::Gossip::kAlpn), [holder, sent](std::unique_ptr<g::Link> link) {
                               if (auto engine = holder->lock())
                                 engine->accept(std::make_unique<CountingLink>(std::move(link), sent));
                             }}});
    node.engine = g::Gossip::start(rt.executor(), ep.node_id(),
                                   std::make_shared<CountingDialer>(std::make_shared<g::QuicDialer>(ep), sent));
    *holder = node.engine;
  }
  return nodes;
}

// Joins the nodes one after another and starts one task per node that notes arrivals. `arrivals`
// is held by reference in those tasks, so it has to outlive their work.
void subscribe(runtime::Runtime& rt, std::vector<Node>& nodes, const g::TopicId& topic, Arrivals& arrivals,
               std::mt19937_64& rng) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::vector<g::NodeId> bootstrap;
    // Node 0 has nobody to name and starts the topic alone. The three draws are independent and
    // may repeat: node 1 names node 0 three times.
    for (std::size_t k = 0; k < 3 && i > 0; ++k) bootstrap.push_back(nodes[rng() % i].engine->self());
    auto sub = nodes[i].engine->subscribe(topic, bootstrap);
    if (!sub) std::abort();
    nodes[i].sender = sub->sender;
    // State is passed as parameters, not captured: a coroutine's parameters are kept in its frame,
    // while captures would live in the closure, which is gone after this statement.
    rt.spawn([](runtime::Receiver<g::Event> events, Arrivals& arrivals, std::size_t i) -> runtime::Task<void> {
      while (auto event = co_await events.recv()) {
        // Other event kinds are ignored, and content under 8 bytes could not hold the number
        // copied below.
        if (event->kind != g::Event::Kind::kReceived || event->content.size() < 8) continue;
        std::uint64_t n = 0;
        std::memcpy(&n, event->content.data(), sizeof n);
        // Taken before the lock, so waiting for the mutex does not lengthen the measured time.
        auto now = SteadyTime::now();
        std::lock_guard lock(arrivals.mu);
        // Only the first arrival is kept. A number beyond the table is ignored.
        if (n < arrivals.at.size() && arrivals.at[n][i] == SteadyTime::time_point{}) arrivals.at[n][i] = now;
      }
    }(std::move(sub->events), arrivals, i));
    rt.block_on(runtime::sleep(5ms));
  }
}

double ms(SteadyTime::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30;
  runtime::Runtime rt(runtime::RuntimeOptions{4});
  // A fixed seed makes the bootstrap choices and the origins repeat from run to run. All draws
  // come from this one generator, so an added or moved draw changes those after it.
  std::mt19937_64 rng(1);
  std::vector<double> reach99, reach100, reference;
  std::uint64_t busiest = 0;
  std::size_t incomplete = 0;
  {
    quor::testing::gossip::Loopback net(rt);
    std::vector<Node> nodes = start(rt, net, n);
    std::vector<Node> pair = start(rt, net, 2);
    g::TopicId topic{}, pair_topic{};
    topic[0] = 1;
    pair_topic[0] = 2;
    Arrivals arrivals, pair_arrivals;
    arrivals.at.assign(count, std::vector<SteadyTime::time_point>(n));
    pair_arrivals.at.assign(count, std::vector<SteadyTime::time_point>(2));
    subscribe(rt, nodes, topic, arrivals, rng);
    subscribe(rt, pair, pair_topic, pair_arrivals, rng);
    rt.block_on(runtime::sleep(3s));  // the overlay settles

    std::vector<std::uint64_t> before;
    // Snapshot after settling, so that joining traffic is left out of the byte figure.
    for (const Node& node : nodes) before.push_back(*node.sent);
    for (std::uint64_t m = 0; m < count; ++m) {
      std::size_t origin = rng() % n;
      {
        // Held until the send times are stored, and released before the broadcast, whose arrivals
        // need it. The origin's own slot gets the send time, so it counts as reached after 0 ms.
        std::lock_guard lock(arrivals.mu);
        arrivals.sent.push_back(SteadyTime::now());
        arrivals.at[m][origin] = arrivals.sent.back();
        pair_arrivals.sent.push_back(SteadyTime::now());
        pair_arrivals.at[m][0] = pair_arrivals.sent.back();
      }
      (void)nodes[origin].sender->broadcast_now(numbered(m));
      (void)pair[0].sender->broadcast_now(numbered(m));
      rt.block_on(runtime::sleep(200ms));
    }
    rt.block_on(runtime::sleep(2s));
    // The difference covers all frames since the snapshot, including whatever the engines send
    // between the messages, not just the payloads.
    for (std::size_t i = 0; i < n; ++i) busiest = std::max(busiest, *nodes[i].sent - before[i]);

    std::lock_guard lock(arrivals.mu);
    for (std::size_t m = 0; m < count; ++m) {
      std::vector<double> times;
      for (auto at : arrivals.at[m]) {
        if (at != SteadyTime::time_point{}) times.push_back(ms(at - arrivals.sent[m]));
      }
      std::sort(times.begin(), times.end());
      // 99 % of the nodes, the origin among them.
      std::size_t want = (n * 99 + 99) / 100;
      // After sorting, times[k - 1] is when the k-th node had the message. `want` rounds up: 100
      // nodes give 99, so times[98]; 30 nodes give 30, which is all of them.
      if (times.size() >= want) reach99.push_back(times[want - 1]);
      // Messages that missed a node enter no "all" figure; they show only in the count of
      // incomplete ones.
      if (times.size() == n) {
        reach100.push_back(times.back());
      } else {
        ++incomplete;
      }
      if (pair_arrivals.at[m][1] != SteadyTime::time_point{}) {
        reference.push_back(ms(pair_arrivals.at[m][1] - pair_arrivals.sent[m]));
      }
    }
    for (Node& node : nodes) node.engine->shutdown();
    for (Node& node : pair) node.engine->shutdown();
  }
  // max_element on an empty vector returns end(), which must not be dereferenced, so no samples
  // print as 0.
  auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
  std::printf("%zu nodes, %zu messages of 200 bytes, one every 200 ms\n", n, count);
  std::printf("reached 99%%: median %.2f ms, worst %.2f ms; all: median %.2f ms, worst %.2f ms (%zu messages missed "
              "someone)\n",
              bench::median(reach99), worst(reach99), bench::median(reach100), worst(reach100), incomplete);
  std::printf("reference, one neighbour: median %.2f ms, worst %.2f ms\n", bench::median(reference), worst(reference));
  std::printf("busiest node sent %llu bytes of frames, %.0f per message\n", static_cast<unsigned long long>(busiest),
              static_cast<double>(busiest) / static_cast<double>(count));
}
