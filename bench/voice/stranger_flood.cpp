// A stranger's floods against a device's voice service on loopback, each
// for a while (60 s by default), with a legitimate peer's call made every
// two seconds meanwhile:
//  (a) idle hold: connections that open nothing, kept open;
//  (b) oversized: connections announcing the largest frame and sending a
//      little of it;
//  (c) frames that do not decode, on one connection as fast as it takes;
//  (d) room claims for the device's own server that it cannot believe,
//      each as long as a frame allows.
// For each: the growth of the device's log (goal: at most 1 MB) and of the
// device's resident memory (goal: at most 50 MB; the stranger runs in a
// process of its own), and the time until the device answers the
// legitimate peer's hello, median and worst, against the same figure on a
// quiet device measured first in the same run.
// Usage: stranger_flood [seconds per flood, default 60]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/one_channel_server.h"
#include "core/public_key.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/logging.h"
#include "src/p2p/voice/control.h"
#include "src/p2p/voice/voice.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/process/resident.h"

using namespace quor;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t log_bytes(const fs::path& path) {
  std::error_code ec;
  std::uint64_t n = fs::file_size(path, ec);
  fs::path aside = path;
  aside += ".1";
  const std::uint64_t more = fs::file_size(aside, ec);
  return ec ? n : n + more;
}

void add_frame(Bytes& out, std::uint32_t length, std::string_view body) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), body.begin(), body.end());
}

std::string frame(const char* kind, const std::string& ns, const std::string& channel, bool muted) {
  return fmt::format(R"({{"t":"{}","namespace_id":"{}","channel_id":{},"muted":{}}})", kind, ns,
                     channel.empty() ? "null" : "\"" + channel + "\"", muted);
}

// The legitimate peer's call: connect, write a hello, read the device's.
runtime::Task<bool> call_once(net::Endpoint from, net::NodeAddr to) {
  auto connected = co_await from.connect(to, p2p::kVoiceAlpn);
  if (!connected) co_return false;
  auto opened = co_await connected->open_bi();
  if (!opened) co_return false;
  Bytes hello;
  const std::string body = frame("hello", "", "", false);
  add_frame(hello, body.size(), body);
  if (!co_await opened->first.write_all(hello)) co_return false;
  auto answer = co_await runtime::timeout(10s, p2p::voice::read_control(opened->second, "device"));
  connected->close(0, "left");
  co_return answer && answer->has_value();
}

// One control stream from `from`: the frame `first`, then `body` again and
// again, a megabyte at a time, until `stop` or the device closes it.
void write_until(const runtime::Runtime& rt, const net::Endpoint& from, const net::NodeAddr& to,
                 const std::string& first, const std::string& body, const std::atomic<bool>& stop) {
  auto connected = rt.block_on(from.connect(to, p2p::kVoiceAlpn));
  if (!connected) return;
  auto opened = rt.block_on(connected->open_bi());
  if (!opened) return;
  Bytes batch;
  add_frame(batch, first.size(), first);
  while (!stop) {
    while (batch.size() < (1u << 20)) add_frame(batch, body.size(), body);
    if (!rt.block_on(opened->first.write_all(batch))) return;
    batch.clear();
  }
}

struct Figures {
  std::vector<double> served_ms;
  std::uint64_t log_growth = 0;
  std::int64_t memory_growth = 0;
  bool failed = false;
};

const char* const kFloodNames[] = {"idle hold", "oversized frames", "undecodable frames", "unbelievable claims"};

// The stranger, in a process of its own so that what it holds is not
// counted as the device's: told the device's address, then each flood to
// run, it runs it for `seconds` and says "done".
int run_stranger(std::FILE* in, std::FILE* out, int seconds) {
  char line[256];
  if (!std::fgets(line, sizeof line, in)) return 1;
  char id[80], ns_text[80];
  unsigned port = 0;
  if (std::sscanf(line, "%79s %u %79s", id, &port, ns_text) != 3) return 1;
  const std::string ns = ns_text;
  auto key = core::parse_public_key(id);
  if (!key) return 1;
  net::NodeAddr to;
  to.node_id = *key;
  to.direct_addresses.push_back(
      net::SocketAddr(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {}));
  if (!bound) return 1;
  net::Endpoint stranger = *bound;
  stranger.add_node_addr(to);
  using Flood = std::function<void(const std::atomic<bool>& stop)>;
  auto held = std::make_shared<std::vector<net::Connection>>();
  // In the order of kFloodNames.
  const std::vector<Flood> floods = {
      [&](const std::atomic<bool>& stop) {
        while (!stop) {
          auto connected = rt.block_on(stranger.connect(to, p2p::kVoiceAlpn));
          if (connected) held->push_back(*connected);
          if (held->size() > 200) held->erase(held->begin());
          std::this_thread::sleep_for(20ms);
        }
      },
      [&](const std::atomic<bool>& stop) {
        while (!stop) {
          auto connected = rt.block_on(stranger.connect(to, p2p::kVoiceAlpn));
          if (!connected) continue;
          auto opened = rt.block_on(connected->open_bi());
          if (!opened) continue;
          Bytes partial;
          add_frame(partial, p2p::voice::kControlLimit, R"({"t":"hello",)");
          (void)rt.block_on(opened->first.write_all(partial));
          held->push_back(*connected);
          if (held->size() > 200) held->erase(held->begin());
          std::this_thread::sleep_for(20ms);
        }
      },
      [&](const std::atomic<bool>& stop) {
        write_until(rt, stranger, to, frame("hello", std::string(64, 'a'), "", false), R"({"t":"ping"})", stop);
      },
      [&](const std::atomic<bool>& stop) {
        write_until(rt, stranger, to, frame("hello", ns, "", false),
                    frame("state", ns, std::string(60'000, 'c'), false), stop);
      },
  };

  while (std::fgets(line, sizeof line, in)) {
    const auto which = static_cast<std::size_t>(std::atoi(line));
    if (which >= floods.size()) break;
    std::atomic<bool> stop{false};
    std::thread attacker([&] { floods[which](stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    attacker.join();
    held->clear();
    std::fputs("done\n", out);
    std::fflush(out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(down[1]);
    ::close(up[0]);
    std::_Exit(run_stranger(::fdopen(down[0], "r"), ::fdopen(up[1], "w"), seconds));
  }
  ::close(down[0]);
  ::close(up[1]);
  std::FILE* to_stranger = ::fdopen(down[1], "w");
  std::FILE* from_stranger = ::fdopen(up[0], "r");
  const int rc = bench::in_scratch_dir("quor-stranger-flood", [&](const fs::path& dir) {
    runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 4});
    bench::print_load_average();
    auto log = logging::start(dir, false);
    if (!log) return std::fprintf(stderr, "no log: %s\n", log.error().message().c_str()), 1;
    auto device = bench::found_one_channel_server(rt, dir / "device");
    if (!device) return 1;
    auto shell = std::make_shared<platform::shell::RecordingShell>();
    shell->state().manage(device->state);
    p2p::voice::Voice& voice = device->state->voice();
    voice.serve(shell);
    const std::string ns = device->server.id().to_string();
    voice.set_call(ns, {"room-1", "Room", device->state->account_id()});
    const net::NodeAddr to = quor::testing::loopback_addr(device->node.endpoint());
    if (to.direct_addresses.empty()) return std::fprintf(stderr, "no loopback address\n"), 1;
    std::fprintf(to_stranger, "%s %u %s\n", core::public_key_text(to.node_id).c_str(),
                 static_cast<unsigned>(to.direct_addresses.front().port()), ns.c_str());
    std::fflush(to_stranger);

    auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {}));
    if (!bound) return std::fprintf(stderr, "bind: %s\n", bound.error().message().c_str()), 1;
    net::Endpoint peer = *bound;
    peer.add_node_addr(to);
    auto serve_time = [&] {
      const auto asked = Clock::now();
      const bool served = rt.block_on(call_once(peer, to));
      return served ? std::chrono::duration<double, std::milli>(Clock::now() - asked).count() : -1.0;
    };

    // The quiet figure first.
    std::vector<double> quiet;
    for (int i = 0; i < 20; ++i) quiet.push_back(serve_time());
    std::printf("quiet: a peer's hello answered in %.1f ms median, %.1f ms worst (%zu calls)\n",
                bench::percentile(quiet, 0.5), bench::percentile(quiet, 1.0), quiet.size());
    int failures = 0;
    for (std::size_t i = 0; i < std::size(kFloodNames); ++i) {
      Figures f;
      const std::uint64_t log_before = log_bytes(log->path());
      const std::uint64_t memory_before = testing::resident_bytes();
      std::fprintf(to_stranger, "%zu\n", i);
      std::fflush(to_stranger);
      const auto until = Clock::now() + std::chrono::seconds(seconds);
      std::uint64_t memory_peak = memory_before;
      while (Clock::now() < until) {
        std::this_thread::sleep_for(2s);
        const double ms = serve_time();
        if (ms < 0) f.failed = true;
        else f.served_ms.push_back(ms);
        memory_peak = std::max(memory_peak, testing::resident_bytes());
      }
      char line[64];
      if (!std::fgets(line, sizeof line, from_stranger)) return std::fprintf(stderr, "the stranger went\n"), 1;
      f.log_growth = log_bytes(log->path()) - log_before;
      f.memory_growth = static_cast<std::int64_t>(memory_peak) - static_cast<std::int64_t>(memory_before);
      std::printf("%-20s log +%llu bytes, resident +%.1f MB at most, hello answered in %.1f ms median, %.1f ms worst "
                  "(%zu calls%s)\n",
                  kFloodNames[i], static_cast<unsigned long long>(f.log_growth), f.memory_growth / 1048576.0,
                  bench::percentile(f.served_ms, 0.5), bench::percentile(f.served_ms, 1.0), f.served_ms.size(),
                  f.failed ? ", some not answered" : "");
      std::fflush(stdout);
      if (f.failed) ++failures;
      // The stranger's last connections go before the next flood starts.
      std::this_thread::sleep_for(1s);
    }
    bench::print_load_average();
    return failures == 0 ? 0 : 1;
  });
  std::fclose(to_stranger);
  int status = 0;
  ::waitpid(child, &status, 0);
  return rc;
}
