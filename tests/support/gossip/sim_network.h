// A network simulated on one thread, for running many real broadcast engines
// in one process: links with a delay of their own, frames lost and resent as
// a reliable stream resends them, crashes and partitions, all on a clock that
// jumps from one delivery to the next and deterministic from a seed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include <boost/asio/io_context.hpp>

#include "platform/gossip/clock.h"
#include "platform/gossip/link.h"
#include "platform/runtime/task.h"

namespace quor::testing::gossip {

using platform::gossip::Dialer;
using platform::gossip::Link;
using platform::gossip::NodeId;
using Micros = std::chrono::microseconds;

struct SimOptions {
  std::uint64_t seed = 1;
  // One way, drawn per link.
  Micros min_delay{5'000};
  Micros max_delay{40'000};
  // Share of frames lost once: the stream resends them a round trip later.
  double loss = 0.0;
  // A link whose peer went silent ends after this, as a QUIC connection does.
  Micros idle_timeout{30'000'000};
  // A dial to a node that does not answer fails after this.
  Micros dial_timeout{5'000'000};
};

class SimNetwork {
 public:
  explicit SimNetwork(SimOptions options = {});
  ~SimNetwork();

  platform::runtime::Executor executor();
  Micros now() const;
  std::mt19937_64& rng();
  // Waits in simulated time.
  std::shared_ptr<platform::gossip::Clock> clock();

  using Accept = std::function<void(std::unique_ptr<Link>)>;
  // A node that serves the links peers open to it with `accept`.
  std::shared_ptr<Dialer> add_node(const NodeId& id, Accept accept);

  // Runs the engines and the network up to simulated time `until`.
  void run_until(Micros until);
  void run_for(Micros d) { run_until(now() + d); }

  // The node stops at once and says nothing: its peers' links to it end
  // only after the idle time-out.
  void crash(const NodeId& id);
  bool online(const NodeId& id) const;
  // Frames between `side` and the rest wait until heal(); links across end
  // after the idle time-out if the partition lasts that long.
  void partition(const std::set<NodeId>& side);
  void heal();

  // Seen for every frame a node hands to a link, and for every frame
  // delivered, in simulated order.
  std::function<void(const NodeId& from, const NodeId& to, ByteView frame)> on_send;
  std::function<void(const NodeId& from, const NodeId& to, ByteView frame)> on_deliver;

  struct State;

 private:
  std::shared_ptr<State> state_;
  boost::asio::io_context context_;
};

}  // namespace quor::testing::gossip
