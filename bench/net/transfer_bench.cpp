// One large stream over QUIC on loopback, next to a plain TCP copy and a
// TLS-over-TCP copy of the same bytes; handshake time and datagram rate.
// Run: build/bench/net/net_bench --benchmark_counters_tabular=true
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "tests/support/net/local_relay.h"

namespace {

using namespace quor;
using namespace quor::platform;
using namespace std::chrono_literals;
using runtime::Task;

constexpr std::size_t kBlock = 1 << 20;
constexpr const char* kAlpn = "quor/bench/0";

runtime::Runtime& rt() {
  static runtime::Runtime r(runtime::RuntimeOptions{.worker_threads = 4});
  return r;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, std::size_t bytes, double cpu) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  double gib = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / (1024.0 * 1024 * 1024);
  state.counters["cpu_s_per_GiB"] = cpu / gib;
}

struct Pair {
  net::Endpoint server, client;
  net::Connection conn;    // client side
  net::Connection accepted;
};

Pair make_pair() {
  auto bind = [] {
    net::EndpointOptions o;
    o.bind_addr = "127.0.0.1:0";
    return rt().block_on(net::Endpoint::bind(rt().executor(), std::move(o))).value();
  };
  Pair p{bind(), bind(), {}, {}};
  p.server.set_alpns({kAlpn});
  auto accepted = rt().spawn(p.server.accept());
  net::NodeAddr addr{p.server.node_id(), std::nullopt, p.server.bound_sockets()};
  p.conn = rt().block_on(p.client.connect(addr, kAlpn)).value();
  p.accepted = rt().block_on(accepted.join()).value()->connection;
  return p;
}

void close_pair(Pair& p) {
  rt().block_on(p.client.close());
  rt().block_on(p.server.close());
}

Task<Status> send_stream(net::Connection conn, std::size_t bytes) {
  Bytes block(kBlock, 0x5a);
  auto send = co_await conn.open_uni();
  if (!send) co_return fail(send.error());
  for (std::size_t done = 0; done < bytes; done += kBlock) {
    auto w = co_await send->write_all(ByteView(block).first(std::min(kBlock, bytes - done)));
    if (!w) co_return w;
  }
  if (auto f = send->finish(); !f) co_return f;
  co_return co_await send->flushed();
}

Task<Result<std::size_t>> drain_stream(net::Connection conn) {
  auto recv = co_await conn.accept_uni();
  if (!recv) co_return fail(recv.error());
  Bytes buf(kBlock);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await recv->read(buf);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return total;
    total += *n;
  }
}

void BM_QuicStream(benchmark::State& state) {
  auto bytes = static_cast<std::size_t>(state.range(0));
  auto pair = make_pair();
  double cpu = 0;
  for (auto _ : state) {
    double before = cpu_seconds();
    auto receiver = rt().spawn(drain_stream(pair.accepted));
    auto sent = rt().block_on(send_stream(pair.conn, bytes));
    auto got = rt().block_on(receiver.join());
    cpu += cpu_seconds() - before;
    if (!sent || !got || !*got || **got != bytes) state.SkipWithError("transfer failed");
  }
  report(state, bytes, cpu);
  close_pair(pair);
}

// Loopback TCP pair: the accepted socket and the connected one.
std::pair<int, int> tcp_pair() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(listener, 1);
  socklen_t len = sizeof(addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  return {server, client};
}

void BM_TcpCopy(benchmark::State& state) {
  auto bytes = static_cast<std::size_t>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    auto [server, client] = tcp_pair();
    double before = cpu_seconds();
    std::thread reader([fd = server, bytes] {
      std::vector<char> buf(kBlock);
      std::size_t total = 0;
      while (total < bytes) {
        auto n = read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
    });
    std::vector<char> block(kBlock, 0x5a);
    for (std::size_t done = 0; done < bytes;) {
      auto n = write(client, block.data(), std::min(kBlock, bytes - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    reader.join();
    cpu += cpu_seconds() - before;
    close(server);
    close(client);
  }
  report(state, bytes, cpu);
}

void BM_TlsTcpCopy(benchmark::State& state) {
  auto bytes = static_cast<std::size_t>(state.range(0));
  auto dir = testing::fresh_dir();
  testing::write_self_signed(dir / "c.pem", dir / "k.pem");
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(sctx, (dir / "c.pem").c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(sctx, (dir / "k.pem").c_str(), SSL_FILETYPE_PEM);
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(cctx, TLS1_3_VERSION);
  double cpu = 0;
  for (auto _ : state) {
    auto [server, client] = tcp_pair();
    double before = cpu_seconds();
    std::thread reader([&, fd = server] {
      SSL* s = SSL_new(sctx);
      SSL_set_fd(s, fd);
      SSL_accept(s);
      std::vector<char> buf(kBlock);
      std::size_t total = 0;
      while (total < bytes) {
        int n = SSL_read(s, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
      SSL_free(s);
    });
    SSL* c = SSL_new(cctx);
    SSL_set_fd(c, client);
    SSL_connect(c);
    std::vector<char> block(kBlock, 0x5a);
    for (std::size_t done = 0; done < bytes;) {
      int n = SSL_write(c, block.data(), static_cast<int>(std::min(kBlock, bytes - done)));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    reader.join();
    cpu += cpu_seconds() - before;
    SSL_free(c);
    close(server);
    close(client);
  }
  report(state, bytes, cpu);
  SSL_CTX_free(sctx);
  SSL_CTX_free(cctx);
  std::filesystem::remove_all(dir);
}

void BM_Handshake(benchmark::State& state) {
  net::EndpointOptions so, co;
  so.bind_addr = co.bind_addr = "127.0.0.1:0";
  auto server = rt().block_on(net::Endpoint::bind(rt().executor(), std::move(so))).value();
  auto client = rt().block_on(net::Endpoint::bind(rt().executor(), std::move(co))).value();
  server.set_alpns({kAlpn});
  net::NodeAddr addr{server.node_id(), std::nullopt, server.bound_sockets()};
  for (auto _ : state) {
    auto accepted = rt().spawn(server.accept());
    auto conn = rt().block_on(client.connect(addr, kAlpn));
    auto in = rt().block_on(accepted.join());
    if (!conn || !in || !*in) state.SkipWithError("handshake failed");
    conn->close(0, "done");
  }
  rt().block_on(client.close());
  rt().block_on(server.close());
}

void BM_DatagramRate(benchmark::State& state) {
  auto pair = make_pair();
  Bytes payload(1000, 0x11);
  std::int64_t sent = 0, delivered = 0;
  for (auto _ : state) {
    auto count = rt().block_on([](net::Connection conn, net::Connection peer, Bytes payload) -> Task<int> {
      int got = 0;
      for (int i = 0; i < 1000; ++i) {
        (void)conn.send_datagram(payload);
        // Read what has arrived so far without waiting.
        while (true) {
          auto d = co_await runtime::timeout(0ms, peer.read_datagram());
          if (!d) break;
          ++got;
        }
      }
      for (;;) {
        auto d = co_await runtime::timeout(20ms, peer.read_datagram());
        if (!d) break;
        ++got;
      }
      co_return got;
    }(pair.conn, pair.accepted, payload));
    sent += 1000;
    delivered += count;
  }
  state.counters["delivered"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(sent);
  close_pair(pair);
}

constexpr std::int64_t kGiB = 1LL << 30;

BENCHMARK(BM_QuicStream)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpCopy)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsTcpCopy)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatagramRate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
