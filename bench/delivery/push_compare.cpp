// The courier taking a 256 MiB attachment to a server's VPS host and waiting
// for the host to report it whole, against a TCP copy of the same bytes read
// from the same store, in one run on loopback. Each round opens a connection
// as a courier pass does; the host forgets the file between rounds so every
// round pushes it in full.
// Usage: delivery_push_compare [rounds, default 3] [MiB, default 256]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/tcp_copy.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/recording.h"
#include "src/p2p/delivery/courier.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/vps/local_vps.h"

namespace fs = std::filesystem;
using namespace quor;
namespace blobs = quor::platform::blobs;
namespace runtime = quor::platform::runtime;
using Clock = std::chrono::steady_clock;

namespace {

double push_seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that no layer could shrink.
Bytes attachment_bytes(std::size_t size) {
  Bytes out(size);
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

// One courier step: connect, push, follow the host's reports until it holds
// the whole file.
runtime::Task<bool> push_once(const p2p::sync::Context& ctx, platform::net::NodeAddr host, blobs::Hash hash) {
  auto connected = co_await ctx.node().endpoint().connect(std::move(host), blobs::kAlpn);
  if (!connected) {
    std::fprintf(stderr, "could not reach the host: %s\n", connected.error().chain().c_str());
    co_return false;
  }
  blobs::QuicLink link(*std::move(connected));
  const bool held = co_await p2p::delivery::push(ctx, link, hash);
  link.close();
  co_return held;
}

int run(const fs::path& dir, int rounds, std::size_t size) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
  auto node = rt.block_on(p2p::P2pNode::start(rt.executor(), dir / "a", std::nullopt, std::nullopt));
  if (!node) return std::fprintf(stderr, "the node did not start: %s\n", node.error().chain().c_str()), 1;
  auto state = p2p::state::AppState::create(*node, dir / "a", {});
  if (!state) return std::fprintf(stderr, "no state: %s\n", state.error().chain().c_str()), 1;
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  shell->state().manage(*state);
  const p2p::sync::Context ctx{shell, *state, rt.executor(), {}};

  blobs::Store& store = *node->stores().second;
  const auto hash = store.add_bytes(attachment_bytes(size));
  if (!hash) return std::fprintf(stderr, "could not store the file: %s\n", hash.error().chain().c_str()), 1;

  auto started = rt.block_on(testing::LocalVps::start(rt.executor(), dir / "vps", {.relay = false, .carries_calls = false}));
  if (!started) return std::fprintf(stderr, "the host did not start: %s\n", started.error().chain().c_str()), 1;
  std::unique_ptr<testing::LocalVps> vps = *std::move(started);
  const platform::net::NodeAddr host = testing::loopback_addr(vps->endpoint());

  std::vector<double> push_s, tcp_s, read_s;
  int rc = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!rt.block_on(push_once(ctx, host, *hash))) {
      std::fprintf(stderr, "round %d: the host did not end up with the file\n", i);
      rc = 1;
      break;
    }
    push_s.push_back(push_seconds_since(start));
    if (vps->blobs()->status(*hash).kind != blobs::BlobStatus::kComplete) {
      std::fprintf(stderr, "round %d: the push answered held, the host's store disagrees\n", i);
      rc = 1;
      break;
    }
    if (auto removed = vps->blobs()->remove(*hash); !removed) {
      std::fprintf(stderr, "the host could not forget the file: %s\n", removed.error().chain().c_str());
      rc = 1;
      break;
    }

    // The reference: the same bytes out of the same store over one TCP
    // connection, with nothing to confirm.
    start = Clock::now();
    auto copied = rt.block_on(bench::tcp_copy([&] { return store.read(*hash); }));
    if (!copied || *copied != size) {
      std::fprintf(stderr, "round %d: the TCP copy fell short\n", i);
      rc = 1;
      break;
    }
    tcp_s.push_back(push_seconds_since(start));
    // The reference holds the whole file in memory on both ends, where the
    // push streams it; reading it out of the store shows that share.
    start = Clock::now();
    if (!store.read(*hash)) {
      rc = 1;
      break;
    }
    read_s.push_back(push_seconds_since(start));
  }
  rt.block_on(vps->stop());
  (void)rt.block_on(node->shutdown());
  rt.shutdown();
  if (rc != 0) return rc;

  const double mib = static_cast<double>(size) / (1 << 20);
  const double p = bench::median(push_s), t = bench::median(tcp_s);
  std::printf("%.0f MiB attachment, median of %d rounds\n", mib, rounds);
  std::printf("courier push + host confirmation: %7.3f s (%7.1f MiB/s)\n", p, mib / p);
  std::printf("TCP copy of the same bytes:       %7.3f s (%7.1f MiB/s)\n", t, mib / t);
  std::printf("  reading it out of the store alone: %.3f s\n", bench::median(read_s));
  std::printf("ratio %.2f (goal within 2)\n", p / t);
  bench::print_load_average();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 256;
  if (rounds < 1 || mib < 1) return std::fprintf(stderr, "usage: delivery_push_compare [rounds] [MiB]\n"), 2;
  return bench::in_scratch_dir("quor-push-bench",
                               [&](const fs::path& dir) { return run(dir, rounds, mib << 20); });
}
