#include <random>

#include <gtest/gtest.h>

#include "platform/net/lan.h"
#include "tests/platform/net/net_fixture.h"
#include "tests/support/net/multicast.h"

namespace quor::platform::net {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;

TEST(LanMessage, AnnounceAndQueryRoundTrip) {
  auto key = core::crypto::SigningKey::generate();
  auto a = lan::parse(lan::announce(key, kNow, 4433, 4434), kNow + 5);
  ASSERT_TRUE(a.has_value());
  const auto& got = std::get<lan::Announce>(*a);
  EXPECT_EQ(got.node, key.public_key());
  EXPECT_EQ(got.unix_seconds, kNow);
  EXPECT_EQ(got.port_v4, 4433);
  EXPECT_EQ(got.port_v6, 4434);

  auto q = lan::parse(lan::query(key.public_key()), kNow);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(std::get<lan::Query>(*q).wanted, key.public_key());
}

TEST(LanMessage, ForgedStaleAndBrokenMessagesAreIgnored) {
  auto key = core::crypto::SigningKey::generate();
  auto good = lan::announce(key, kNow, 4433, 0);
  auto other_node = good;  // someone else's id over this node's signature
  auto stranger = core::crypto::SigningKey::generate().public_key();
  std::copy(stranger.begin(), stranger.end(), other_node.begin() + 6);
  auto moved_port = good;
  moved_port[6 + 32 + 8] ^= 1;
  const std::pair<const char*, Bytes> cases[] = {
      {"another node's id", other_node},
      {"a port changed after signing", moved_port},
      {"cut short", Bytes(good.begin(), good.end() - 1)},
      {"wrong magic", [&] { auto b = good; b[1] = 'X'; return b; }()},
      {"unknown type", [&] { auto b = lan::query(stranger); b[5] = 9; return b; }()},
      {"query with trailing bytes", [&] { auto b = lan::query(stranger); b.push_back(0); return b; }()},
      {"empty", Bytes{}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(lan::parse(bytes, kNow).has_value());
  }
  // Replayed long after it was made, or stamped far ahead.
  EXPECT_FALSE(lan::parse(good, kNow + lan::kMaxSkewSeconds + 1).has_value());
  EXPECT_FALSE(lan::parse(good, kNow - lan::kMaxSkewSeconds - 1).has_value());
  EXPECT_TRUE(lan::parse(good, kNow + lan::kMaxSkewSeconds).has_value());
}

class LanTest : public NetTest {};

TEST_F(LanTest, DialByBareNodeIdFindsANodeOnTheLocalNetwork) {
  // A port of this test's own, so parallel tests never hear each other.
  std::uint16_t port = static_cast<std::uint16_t>(20000 + std::random_device{}() % 20000);
  LocalDiscoveryOptions lan;
  lan.group = "239.255.77.4";
  lan.port = port;
  lan.interval = std::chrono::seconds(60);  // the query, not the periodic announce, must do it
  if (!quor::testing::multicast_loops_back(lan.group, port)) {
    GTEST_SKIP() << "this machine does not deliver multicast to itself; the message format is tested above";
  }
  auto bind_lan = [&] {
    EndpointOptions o;
    o.bind_addr = "0.0.0.0:0";
    o.local_discovery = lan;
    auto ep = run(Endpoint::bind(rt_.executor(), std::move(o)));
    EXPECT_TRUE(ep.has_value());
    endpoints_.push_back(*ep);
    return *ep;
  };
  auto server = bind_lan();
  routers_.push_back(Router::Builder(server).accept(kEcho, std::make_shared<Echo>()).spawn());
  auto client = bind_lan();
  auto conn = run(runtime::timeout(10s, client.connect(server.node_id(), kEcho)));
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->has_value()) << conn->error().message();
  EXPECT_EQ((*conn)->remote_node_id(), server.node_id());
  auto echoed = run(round_trip(**conn, bytes_of("found on the lan")));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();

  // A node nobody announces stays unknown, after the short wait.
  auto nobody = run(client.connect(core::crypto::SigningKey::generate().public_key(), kEcho));
  ASSERT_FALSE(nobody.has_value());
  EXPECT_NE(nobody.error().message().find("no address is known"), std::string::npos);
}

}  // namespace
}  // namespace quor::platform::net
