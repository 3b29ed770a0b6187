// What one node, or one address, can cost a relay: queued bytes, sessions,
// silence, reconnect loops, failed accepts and probe answers are bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/net/rate_limit.h"
#include "platform/net/relay_frame.h"
#include "platform/net/relay_server.h"
#include "platform/net/udp_probe.h"
#include "tests/platform/net/net_fixture.h"
#include "tests/support/net/raw_relay_node.h"

namespace quor::platform::net {
namespace {

using testing::Knock;
using testing::RawNode;

std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

class RelayLimitsTest : public NetTest {
 protected:
  std::shared_ptr<RelayServer> start(RelayServerOptions options) {
    options.bind = "127.0.0.1:0";
    auto relay = RelayServer::start(rt_.executor(), options);
    EXPECT_TRUE(relay) << relay.error().message();
    relays_.push_back(*relay);
    return *relay;
  }
  ~RelayLimitsTest() override {
    for (auto& r : relays_) r->stop();
  }

  // Waits (on a loaded machine, generously) for the relay to list `n` nodes.
  bool wait_for_nodes(RelayServer& relay, std::size_t n) {
    for (int i = 0; i < 400 && relay.connected_nodes() != n; ++i) run(runtime::sleep(25ms));
    return relay.connected_nodes() == n;
  }

  boost::asio::io_context io_;
  std::vector<std::shared_ptr<RelayServer>> relays_;
};

TEST(RateLimiter, EachSourceSpendsItsBurstThenItsRate) {
  using Clock = RateLimiter::Clock;
  RateLimiter limiter(Rate{2, 3}, 2);
  auto t0 = Clock::now();
  struct Step {
    const char* source;
    std::chrono::milliseconds at;
    bool allowed;
  } steps[] = {
      {"a", 0ms, true},     {"a", 0ms, true},   {"a", 0ms, true},  {"a", 0ms, false},  // the burst
      {"b", 0ms, true},                                                                   // others unaffected
      {"a", 499ms, false},  {"a", 500ms, true}, {"a", 500ms, false},                      // 2 a second
      {"b", 0ms, true},     {"b", 0ms, true},                                             // b spends all
      {"c", 600ms, false},                                                                // table full: refused
      {"c", 2000ms, true},                                                                // a and b forgotten
  };
  for (const auto& s : steps) {
    EXPECT_EQ(limiter.allow(s.source, t0 + s.at), s.allowed) << s.source << " at " << s.at.count() << "ms";
  }
  EXPECT_LE(limiter.tracked(), 2u);
}

TEST(RateLimiter, AnIpv6SourceIsItsSlash64AndAMappedIpv4AddressIsItself) {
  auto at = [](const char* text) { return boost::asio::ip::make_address(text); };
  EXPECT_EQ(source_of(at("2001:db8:1:2::1")), source_of(at("2001:db8:1:2:ffff::9")));
  EXPECT_NE(source_of(at("2001:db8:1:2::1")), source_of(at("2001:db8:1:3::1")));
  EXPECT_EQ(source_of(at("::ffff:192.0.2.7")), source_of(at("192.0.2.7")));
  EXPECT_NE(source_of(at("192.0.2.7")), source_of(at("192.0.2.8")));
}

// Nodes that never read while another floods them: each may hold only its
// queued-byte allowance, so memory stays bounded however much is sent.
TEST_F(RelayLimitsTest, AThousandSessionsThatNeverReadHoldBoundedMemory) {
  constexpr std::size_t kSessions = 1000;
  constexpr std::size_t kFramesEach = 8;
  constexpr std::size_t kPacket = 60 * 1024;
  auto files = raise_file_limit();
  ASSERT_TRUE(files) << files.error().message();
  if (*files < 2 * kSessions + 256) GTEST_SKIP() << "only " << *files << " files may be open here";

  RelayServerOptions options;
  options.new_sessions_per_source = Rate{1e6, 1e6};  // every node comes from 127.0.0.1
  // Small kernel buffers on both sides, so what the nodes do not read piles
  // up in the relay rather than in the kernel.
  options.socket_send_buffer = 16 * 1024;
  auto relay = start(options);
  std::vector<std::unique_ptr<RawNode>> silent;
  for (std::size_t i = 0; i < kSessions; ++i) {
    silent.push_back(std::make_unique<RawNode>(io_));
    auto joined = silent.back()->join(relay->local_addr(), 4096);
    ASSERT_TRUE(joined) << "node " << i << ": " << joined.error().message();
  }
  RawNode sender(io_);
  ASSERT_TRUE(sender.join(relay->local_addr()));
  ASSERT_TRUE(wait_for_nodes(*relay, kSessions + 1));

  const std::size_t before = resident_bytes();
  Bytes packet = pattern(kPacket, 3);
  for (std::size_t round = 0; round < kFramesEach; ++round) {
    for (const auto& node : silent) ASSERT_TRUE(sender.write(relay::SendPacket{node->key.public_key(), packet}));
  }
  ASSERT_TRUE(sender.round_trip(42));
  const std::size_t after = resident_bytes();
  const std::size_t grown = after > before ? after - before : 0;
  const std::size_t sent = kSessions * kFramesEach * kPacket;
  std::printf("relay RSS with %zu non-reading sessions: %.1f MiB before, %.1f MiB after %.1f MiB sent to them\n",
              kSessions, before / 1048576.0, after / 1048576.0, sent / 1048576.0);
  // Each node's allowance plus room for allocator slack; before the bound
  // every frame sent was kept.
  EXPECT_LT(grown, kSessions * (options.queue_bytes_per_node + 32 * 1024))
      << "grew by " << grown / 1048576 << " MiB";
  EXPECT_EQ(relay->connected_nodes(), kSessions + 1);
}

TEST_F(RelayLimitsTest, PastTheSessionCapNewNodesAreTurnedAwayButAKnownOneReturns) {
  RelayServerOptions options;
  options.max_sessions = 2;
  auto relay = start(options);
  RawNode a(io_), b(io_), c(io_);
  ASSERT_TRUE(a.join(relay->local_addr()));
  ASSERT_TRUE(b.join(relay->local_addr()));
  ASSERT_TRUE(wait_for_nodes(*relay, 2));
  EXPECT_FALSE(c.join(relay->local_addr()));

  // `a` reconnects (its old connection not yet noticed gone): it replaces
  // its own session rather than counting as a third.
  RawNode a_again(io_);
  a_again.key = a.key;
  ASSERT_TRUE(a_again.join(relay->local_addr()));
  EXPECT_TRUE(a_again.round_trip(1));
  EXPECT_EQ(relay->connected_nodes(), 2u);
}

// The operator hears of each session once, as it ends: where it came from
// and what it relayed, or that it was turned away.
TEST_F(RelayLimitsTest, EachSessionIsSummedUpOnceAsItEnds) {
  struct Ended {
    std::mutex mu;
    std::vector<SessionSummary> list;
  };
  auto ended = std::make_shared<Ended>();  // sessions may end after the test's locals
  RelayServerOptions options;
  options.max_sessions = 1;
  options.on_session_end = [ended](const SessionSummary& s) {
    std::lock_guard lock(ended->mu);
    ended->list.push_back(s);
  };
  auto relay = start(options);
  RawNode a(io_), b(io_);
  ASSERT_TRUE(a.join(relay->local_addr()));
  ASSERT_TRUE(a.round_trip(1));
  EXPECT_FALSE(b.join(relay->local_addr()));
  a.close();
  ASSERT_TRUE(wait_for_nodes(*relay, 0));
  std::lock_guard lock(ended->mu);
  ASSERT_EQ(ended->list.size(), 2u);
  const auto& away = ended->list[0];
  const auto& served = ended->list[1];
  EXPECT_TRUE(away.turned_away);
  EXPECT_EQ(away.from.address().to_string(), "127.0.0.1");
  EXPECT_FALSE(served.turned_away);
  // After the key's proof, a ping came in; the welcome and the pong went out.
  const Bytes ping = relay::encode(relay::Ping{1});
  const Bytes welcome = relay::encode(relay::ServerReady{socket_addr_text(served.from)});
  EXPECT_EQ(served.bytes_in, ping.size());
  EXPECT_EQ(served.bytes_out, welcome.size() + relay::encode(relay::Pong{1}).size());
  EXPECT_EQ(served.from.address().to_string(), "127.0.0.1");
}

TEST_F(RelayLimitsTest, ANodeSilentPastTheIdleTimeIsClosedAndOneThatPingsStays) {
  RelayServerOptions options;
  options.idle_timeout = 300ms;
  auto relay = start(options);
  RawNode silent(io_), talking(io_);
  ASSERT_TRUE(silent.join(relay->local_addr()));
  ASSERT_TRUE(talking.join(relay->local_addr()));
  for (std::uint64_t i = 0; i < 12 && relay->connected_nodes() > 1; ++i) {
    ASSERT_TRUE(talking.round_trip(i));
    run(runtime::sleep(100ms));
  }
  ASSERT_TRUE(wait_for_nodes(*relay, 1));
  EXPECT_FALSE(silent.read().has_value());  // the relay closed it
  EXPECT_TRUE(talking.round_trip(99));
}

TEST_F(RelayLimitsTest, NewConnectionsFromOneAddressAreLimited) {
  RelayServerOptions options;
  options.new_sessions_per_source = Rate{0.001, 3};
  auto relay = start(options);
  std::vector<std::unique_ptr<RawNode>> nodes;
  int joined = 0;
  for (int i = 0; i < 6; ++i) {
    nodes.push_back(std::make_unique<RawNode>(io_));
    if (nodes.back()->join(relay->local_addr())) ++joined;
  }
  EXPECT_EQ(joined, 3);
}

// With the open-file limit reached, accept fails while connections wait:
// the relay refuses them at once with its spare descriptor rather than
// leaving them waiting, never spins, and takes new nodes again once files
// are free.
TEST_F(RelayLimitsTest, OutOfFilesWaitingConnectionsAreRefusedAtOnceAndTheRelayRecovers) {
  auto relay = start({});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A low limit, every descriptor under it taken but four, and those four
  // used to connect: the connections queue in the backlog, where accept
  // has no descriptor to take them with.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hogs;
  for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) hogs.push_back(fd);
  for (int i = 0; i < 4 && !hogs.empty(); ++i) {
    ::close(hogs.back());
    hogs.pop_back();
  }
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(relay->local_addr().port());
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) waiting.push_back(fd);
  }
  ASSERT_FALSE(waiting.empty());
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200 && relay->accept_failures() == 0; ++i) run(runtime::sleep(10ms));
  ASSERT_GT(relay->accept_failures(), 0u) << "accept never ran out of files";
  run(runtime::sleep(500ms));
  auto failures = relay->accept_failures();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // A pause of at least 10 ms after each failure: a spinning loop fails
  // thousands of times in this window.
  EXPECT_LE(failures, static_cast<std::size_t>(elapsed.count() / 10 + 2)) << "in " << elapsed.count() << " ms";
  // Refused, or served where a file came free meanwhile (the earlier tests'
  // sockets close as they end), but never left waiting.
  for (int fd : waiting) EXPECT_NE(testing::knock(fd, 10s), Knock::kSilent) << "a connection was left waiting";

  for (int fd : hogs) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : waiting) ::close(fd);
  RawNode late(io_);
  auto joined = late.join(relay->local_addr());
  EXPECT_TRUE(joined) << joined.error().message();
}

TEST_F(RelayLimitsTest, ProbeAnswersToOneAddressAreLimited) {
  RelayServerOptions options;
  options.probes_per_source = Rate{0.001, 5};
  auto relay = start(options);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(relay->local_addr().port());
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  for (std::uint8_t i = 0; i < 20; ++i) {
    probe::TxId tx{};
    tx[0] = i;
    auto request = probe::request(tx);
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  // Answers are read until the relay has been quiet for a while.
  timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  int answers = 0;
  std::array<std::uint8_t, 128> buf;
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (probe::parse_answer(ByteView(buf.data(), static_cast<std::size_t>(n)))) ++answers;
  }
  ::close(fd);
  EXPECT_EQ(answers, 5);
}

}  // namespace
}  // namespace quor::platform::net
