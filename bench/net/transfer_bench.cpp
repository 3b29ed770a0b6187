// One large stream over QUIC on loopback, next to a plain TCP copy and a
// TLS-over-TCP copy of the same bytes; handshake time, datagram rate, and
// the round trip of a datagram and of a stream's message beside UDP and TCP,
// and how soon a datagram that follows another arrives.
// Run: build/bench/net/net_bench --benchmark_counters_tabular=true
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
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

// Datagrams of 1,000 bytes sent as fast as the sender can queue them, the
// receiver waiting on its connection until the sender's end mark comes;
// beside the same count through a plain UDP socket pair, in the same run,
// each rate the best of the rounds. A rate is datagrams delivered per
// second, from the first send to the last arrival; the processor time both
// ends spent per delivered datagram (every thread of this process) is less
// at the mercy of the machine's load, and told beside it.
constexpr int kDatagrams = 20000;
constexpr std::size_t kDatagramSize = 1000;
// Quiet time after which the UDP reader counts the rest as lost.
constexpr auto kDatagramIdle = 200ms;

struct Delivery {
  int delivered = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t packets = 0;  // UDP datagrams the QUIC sender transmitted

  double rate() const { return seconds > 0 ? delivered / seconds : 0; }
  double cpu_us_each() const { return delivered > 0 ? cpu_seconds * 1e6 / delivered : 0; }
};

// Runs one round and charges it the processor time it took.
template <class Round>
Delivery timed_round(Round round) {
  double before = cpu_seconds();
  Delivery out = round();
  out.cpu_seconds = cpu_seconds() - before;
  return out;
}

// The QUIC receiver learns the round is over from end marks the sender
// repeats after its last datagram (marks of an earlier round are passed
// over), so it waits on the connection alone, as the UDP reader waits on its
// socket, with no timer per datagram.
constexpr std::uint8_t kDatagramMark = 0xee;
constexpr auto kMarkEvery = 10ms;

Task<int> count_datagrams(net::Connection peer, std::uint8_t round, std::chrono::steady_clock::time_point* last,
                          std::atomic<bool>* done) {
  int got = 0;
  for (;;) {
    auto d = co_await peer.read_datagram();
    if (!d) break;
    if (d->size() == 2 && (*d)[0] == kDatagramMark) {
      if ((*d)[1] == round) break;
      continue;
    }
    ++got;
    *last = std::chrono::steady_clock::now();
  }
  done->store(true);
  co_return got;
}

Task<Delivery> quic_datagrams(net::Connection conn, net::Connection peer, std::uint8_t round) {
  auto ex = co_await runtime::current_executor();
  auto start = std::chrono::steady_clock::now();
  auto last = start;
  std::atomic<bool> done{false};
  auto receiver = runtime::spawn(ex, count_datagrams(peer, round, &last, &done));
  auto packets_before = conn.stats().udp_datagrams_sent;
  Bytes payload(kDatagramSize, 0x11);
  for (int i = 0; i < kDatagrams; ++i) {
    (void)conn.send_datagram(payload);
    // Lets the packets' acknowledgements in, as a sender with other work
    // would.
    co_await boost::asio::post(ex, runtime::use_task);
  }
  Bytes mark{kDatagramMark, round};
  boost::asio::steady_timer pause(ex);
  while (!done.load()) {
    (void)conn.send_datagram(mark);
    pause.expires_after(kMarkEvery);
    co_await pause.async_wait(runtime::use_task);
  }
  auto got = co_await receiver.join();
  Delivery out;
  out.delivered = got ? *got : 0;
  out.seconds = std::chrono::duration<double>(last - start).count();
  out.packets = conn.stats().udp_datagrams_sent - packets_before;
  co_return out;
}

Delivery udp_datagrams() {
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  connect(tx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  timeval idle{0, static_cast<suseconds_t>(std::chrono::microseconds(kDatagramIdle).count())};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
  auto start = std::chrono::steady_clock::now();
  auto last = start;
  int got = 0;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    while (got < kDatagrams && recv(rx, buf.data(), buf.size(), 0) > 0) {
      ++got;
      last = std::chrono::steady_clock::now();
    }
  });
  std::vector<char> payload(kDatagramSize, 0x11);
  for (int i = 0; i < kDatagrams; ++i) (void)send(tx, payload.data(), payload.size(), 0);
  reader.join();
  close(rx);
  close(tx);
  return Delivery{got, std::chrono::duration<double>(last - start).count()};
}

void BM_DatagramRate(benchmark::State& state) {
  auto pair = make_pair();
  Delivery quic_best, udp_best;
  std::uint8_t round = 0;
  for (auto _ : state) {
    ++round;
    auto quic = timed_round([&] { return rt().block_on(quic_datagrams(pair.conn, pair.accepted, round)); });
    auto udp = timed_round(udp_datagrams);
    if (quic.rate() > quic_best.rate()) quic_best = quic;
    if (udp.rate() > udp_best.rate()) udp_best = udp;
  }
  state.counters["quic_per_s"] = quic_best.rate();
  state.counters["quic_share"] = static_cast<double>(quic_best.delivered) / kDatagrams;
  state.counters["udp_per_s"] = udp_best.rate();
  state.counters["udp_share"] = static_cast<double>(udp_best.delivered) / kDatagrams;
  state.counters["quic_of_udp"] = udp_best.rate() > 0 ? quic_best.rate() / udp_best.rate() : 0;
  state.counters["quic_cpu_us"] = quic_best.cpu_us_each();
  // How many datagrams shared each packet (the end marks count as packets).
  state.counters["quic_per_packet"] =
      quic_best.packets > 0 ? static_cast<double>(quic_best.delivered) / static_cast<double>(quic_best.packets) : 0;
  state.counters["udp_cpu_us"] = udp_best.cpu_us_each();
  close_pair(pair);
}

// One datagram at a time, each answered by the peer before the next goes:
// the round trip of a request and its reply, beside the same over a plain
// UDP socket pair answered by a thread. The median of the pings counts.
constexpr int kPings = 2000;
constexpr std::size_t kPingSize = 100;
constexpr auto kPingWait = 1s;

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

Task<void> echo_datagrams(net::Connection peer) {
  for (;;) {
    auto d = co_await peer.read_datagram();
    if (!d || !peer.send_datagram(*d)) co_return;
  }
}

// Closes `conn` when `answered` has not moved for kPingWait, which ends the
// read that waits for a lost ping's answer.
Task<void> ping_watchdog(net::Connection conn, std::shared_ptr<std::atomic<int>> answered) {
  for (int seen = -1;;) {
    co_await runtime::sleep(kPingWait);
    const int now = answered->load();
    if (now == seen) {
      conn.close(1, "no answer");
      co_return;
    }
    seen = now;
  }
}

Task<std::vector<double>> quic_pings(net::Connection conn) {
  std::vector<double> out;
  Bytes ping(kPingSize, 0x22);
  // The reads go without a time limit each, as the application's datagram
  // readers do: a limit's timer and task per ping would be counted in every
  // round trip. One watchdog for the whole run covers a lost datagram.
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto watchdog = runtime::spawn(co_await runtime::current_executor(), ping_watchdog(conn, answered));
  for (int i = 0; i < kPings; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!conn.send_datagram(ping)) break;
    auto back = co_await conn.read_datagram();
    if (!back) break;
    ++*answered;
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  watchdog.abort();
  co_return out;
}

// Pings from `a` answered by a thread echoing on `b`, over a connected
// socket pair of either kind; the pair is closed afterwards.
std::vector<double> socket_pings(int a, int b, bool stream) {
  timeval wait{std::chrono::duration_cast<std::chrono::seconds>(kPingWait).count(), 0};
  setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  // An empty datagram, or the stream's end, tells the echo to stop.
  std::thread echo([b] {
    std::vector<char> buf(65536);
    for (;;) {
      auto n = recv(b, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      (void)send(b, buf.data(), static_cast<std::size_t>(n), 0);
    }
  });
  std::vector<double> out;
  std::vector<char> ping(kPingSize, 0x22), buf(65536);
  for (int i = 0; i < kPings; ++i) {
    auto start = std::chrono::steady_clock::now();
    (void)send(a, ping.data(), ping.size(), 0);
    std::size_t got = 0;
    while (got < kPingSize) {
      auto n = recv(a, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < kPingSize) break;
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (stream) {
    shutdown(a, SHUT_WR);
  } else {
    (void)send(a, ping.data(), 0, 0);
  }
  echo.join();
  close(a);
  close(b);
  return out;
}

std::vector<double> udp_pings() {
  int a = socket(AF_INET, SOCK_DGRAM, 0);
  int b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in at_a = addr, at_b = addr;
  bind(a, reinterpret_cast<sockaddr*>(&at_a), sizeof(at_a));
  bind(b, reinterpret_cast<sockaddr*>(&at_b), sizeof(at_b));
  socklen_t len = sizeof(at_a);
  getsockname(a, reinterpret_cast<sockaddr*>(&at_a), &len);
  len = sizeof(at_b);
  getsockname(b, reinterpret_cast<sockaddr*>(&at_b), &len);
  connect(a, reinterpret_cast<sockaddr*>(&at_b), sizeof(at_b));
  connect(b, reinterpret_cast<sockaddr*>(&at_a), sizeof(at_a));
  return socket_pings(a, b, false);
}

std::vector<double> tcp_pings() {
  auto [server, client] = tcp_pair();
  int one = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return socket_pings(client, server, true);
}

// The medians of one round's pings, ours beside the reference's.
void report_round_trips(benchmark::State& state, std::vector<double> quic, std::vector<double> reference,
                        const char* reference_counter) {
  state.counters["quic_answered"] = static_cast<double>(quic.size()) / kPings;
  state.counters["quic_rtt_us"] = median_of(std::move(quic));
  state.counters[reference_counter] = median_of(std::move(reference));
}

void BM_DatagramRoundTrip(benchmark::State& state) {
  auto pair = make_pair();
  auto echo = rt().spawn(echo_datagrams(pair.accepted));
  for (auto _ : state) report_round_trips(state, rt().block_on(quic_pings(pair.conn)), udp_pings(), "udp_rtt_us");
  close_pair(pair);
}

// A datagram sent half a millisecond after another, nothing heard between:
// the time from its send to its arrival at the peer's reader, the median of
// the pairs. Each pair starts well apart from the one before. The sender is
// this thread, as an audio or capture thread would be, so that its wait
// between the two holds no thread of the pool.
constexpr int kFollowPairs = 300;
constexpr auto kFollowGap = 500us;
constexpr auto kFollowPause = 3ms;
constexpr std::uint8_t kFollowMark = 0x32;

// Records when each marked datagram arrives, until the connection ends.
Task<void> note_arrivals(net::Connection peer, std::atomic<std::int64_t>* arrived) {
  for (;;) {
    auto d = co_await peer.read_datagram();
    if (!d) co_return;
    if (!d->empty() && (*d)[0] == kFollowMark) {
      arrived->store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
}

void BM_DatagramAfterAnother(benchmark::State& state) {
  auto pair = make_pair();
  std::atomic<std::int64_t> arrived{0};
  auto reader = rt().spawn(note_arrivals(pair.accepted, &arrived));
  Bytes first(kPingSize, 0x31), second(kPingSize, kFollowMark);
  for (auto _ : state) {
    std::vector<double> got;
    for (int i = 0; i < kFollowPairs; ++i) {
      std::this_thread::sleep_for(kFollowPause);
      arrived.store(0);
      auto sent_first = std::chrono::steady_clock::now();
      if (!pair.conn.send_datagram(first)) break;
      while (std::chrono::steady_clock::now() - sent_first < kFollowGap) {
      }
      auto start = std::chrono::steady_clock::now();
      if (!pair.conn.send_datagram(second)) break;
      while (arrived.load() == 0 && std::chrono::steady_clock::now() - start < kPingWait) {
      }
      if (arrived.load() == 0) continue;  // lost
      auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(arrived.load()));
      got.push_back(std::chrono::duration<double, std::micro>(at - start).count());
    }
    state.counters["quic_arrived"] = static_cast<double>(got.size()) / kFollowPairs;
    state.counters["quic_oneway_us"] = median_of(std::move(got));
  }
  close_pair(pair);
  (void)rt().block_on(reader.join());
}

// The same over one QUIC stream kept open, beside a TCP connection without
// Nagle's delay answered by a thread.
Task<void> echo_stream(net::Connection peer) {
  auto streams = co_await peer.accept_bi();
  if (!streams) co_return;
  auto& [send, recv] = *streams;
  Bytes buf(65536);
  for (;;) {
    auto n = co_await recv.read(buf);
    if (!n || *n == 0) co_return;
    if (!co_await send.write_all(ByteView(buf).first(*n))) co_return;
  }
}

Task<std::vector<double>> quic_stream_pings(net::Connection conn) {
  std::vector<double> out;
  auto streams = co_await conn.open_bi();
  if (!streams) co_return out;
  auto& [send, recv] = *streams;
  Bytes ping(kPingSize, 0x22), back(kPingSize);
  for (int i = 0; i < kPings; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!co_await send.write_all(ping)) break;
    // No time limit per read, as for datagrams: the stream resends what
    // is lost, and a broken connection ends the read.
    if (!co_await recv.read_exact(back)) break;
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  (void)send.finish();
  co_return out;
}

void BM_StreamRoundTrip(benchmark::State& state) {
  auto pair = make_pair();
  for (auto _ : state) {
    auto echo = rt().spawn(echo_stream(pair.accepted));
    auto quic = rt().block_on(quic_stream_pings(pair.conn));
    (void)rt().block_on(echo.join());
    report_round_trips(state, std::move(quic), tcp_pings(), "tcp_rtt_us");
  }
  close_pair(pair);
}

constexpr std::int64_t kGiB = 1LL << 30;

BENCHMARK(BM_QuicStream)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpCopy)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsTcpCopy)->Arg(kGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatagramRate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatagramRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatagramAfterAnother)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
