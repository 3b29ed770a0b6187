/*
 * Relays datagrams between one server and the latest client through a single loopback socket,
 * dropping some and holding some back. start() binds the socket and spawns forward(), which loops
 * until its receive is cancelled; send_later() sends a held packet on its own. The loss share and
 * both counters are shared atomics, so the owner can change or read them while the loop runs.
 */
#include "tests/support/net/lossy_udp.h"

#include <random>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/runtime/timeout.h"

namespace quor::testing {

namespace {

using boost::asio::ip::udp;
using platform::runtime::Task;

// Held by forward() and by each pending send_later(), so the socket outlives whichever of them
// ends first.
struct Shared {
  udp::socket socket;
  explicit Shared(platform::runtime::Executor ex) : socket(ex) {}
};

Task<void> send_later(std::shared_ptr<Shared> shared, std::vector<std::uint8_t> packet, udp::endpoint to,
                      std::chrono::milliseconds delay) {
  co_await platform::runtime::sleep(delay);
  boost::system::error_code ec;
  shared->socket.send_to(boost::asio::buffer(packet), to, 0, ec);
}

Task<void> forward(std::shared_ptr<Shared> shared, udp::endpoint server, LossyPath path,
                   std::shared_ptr<std::atomic<double>> loss, std::shared_ptr<std::atomic<std::uint64_t>> dropped,
                   std::shared_ptr<std::atomic<std::uint64_t>> delayed) {
  auto ex = co_await platform::runtime::current_executor();
  std::mt19937 rng(path.seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::vector<std::uint8_t> buf(65536);
  udp::endpoint client;
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await shared->socket.async_receive_from(boost::asio::buffer(buf), from,
                                                              boost::asio::as_tuple(platform::runtime::use_task));
    if (ec == boost::asio::error::operation_aborted) co_return;
    if (ec) continue;
    udp::endpoint to;
    if (from == server) {
      // Nobody has sent yet, so there is nowhere to forward to.
      if (client == udp::endpoint()) continue;
      to = client;
    } else {
      // Whoever sent last, other than the server, gets the server's packets from here on.
      client = from;
      to = server;
    }
    // The draw is at least 0.0 and below 1.0, so a loss of 1.0 drops everything and 0.0 nothing.
    if (coin(rng) < loss->load()) {
      ++*dropped;
      continue;
    }
    // A second draw, made for survivors only: with both shares at 0.1, about 9 in 100 packets are
    // delayed.
    if (coin(rng) < path.delay_share) {
      ++*delayed;
      // Copied, because the next receive overwrites buf; detached, so later packets can overtake
      // this one.
      boost::asio::co_spawn(ex, send_later(shared, std::vector<std::uint8_t>(buf.begin(), buf.begin() + n), to,
                                           path.delay),
                            boost::asio::detached);
      continue;
    }
    boost::system::error_code sec;
    shared->socket.send_to(boost::asio::buffer(buf.data(), n), to, 0, sec);
  }
}

}  // namespace

std::unique_ptr<LossyUdp> LossyUdp::start(platform::runtime::Executor executor, platform::net::SocketAddr server,
                                          LossyPath path) {
  std::unique_ptr<LossyUdp> out(new LossyUdp());
  auto strand = boost::asio::make_strand(platform::runtime::pool_executor(executor));
  auto shared = std::make_shared<Shared>(strand);
  shared->socket.open(udp::v4());
  shared->socket.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  out->local_ = shared->socket.local_endpoint();
  out->loss_ = std::make_shared<std::atomic<double>>(path.loss);
  out->task_ =
      platform::runtime::spawn(executor, forward(shared, server, path, out->loss_, out->dropped_, out->delayed_))
          .abort_handle();
  return out;
}

LossyUdp::~LossyUdp() { task_.abort(); }

}  // namespace quor::testing
