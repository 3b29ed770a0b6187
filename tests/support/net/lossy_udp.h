// A UDP forwarder on loopback that loses, delays and reorders packets, to
// test that streams still deliver every byte in order over a bad path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/net/node_addr.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"

namespace quor::testing {

struct LossyPath {
  double loss = 0.1;          // share of packets dropped, each way
  double delay_share = 0.1;   // share of packets held back (so they overtake)
  std::chrono::milliseconds delay{15};
  std::uint32_t seed = 1;     // the same seed loses the same packets
};

class LossyUdp {
 public:
  // Forwards between whoever sends to local_addr() and `server`.
  static std::unique_ptr<LossyUdp> start(platform::runtime::Executor executor, platform::net::SocketAddr server,
                                         LossyPath path);
  ~LossyUdp();

  platform::net::SocketAddr local_addr() const { return local_; }
  // From now on, each way; 1.0 makes the path swallow everything.
  void set_loss(double share) { loss_->store(share); }
  std::uint64_t dropped() const { return dropped_->load(); }
  std::uint64_t delayed() const { return delayed_->load(); }

 private:
  LossyUdp() = default;
  platform::net::SocketAddr local_;
  std::shared_ptr<std::atomic<double>> loss_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> delayed_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  platform::runtime::AbortHandle task_;
};

}  // namespace quor::testing
