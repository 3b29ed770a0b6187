// Two nodes behind two NATs (network namespaces with iptables MASQUERADE)
// meet through a relay, one of theirs or only the other's, and move onto a
// direct path through both NATs.
// Needs root, `ip netns` and iptables; skips with the reason where the
// machine (an unprivileged container) cannot make namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/net/relay_server.h"
#include "tests/platform/net/net_fixture.h"
#include "tests/support/net/nat_topology.h"

namespace quor::platform::net {
namespace {

using testing::enter_netns;
using testing::NatTopology;

class NatTest : public NetTest {
 protected:
  // Builds the topology and starts the relay in its wan; false (with the
  // test skipped) where this machine cannot.
  bool build() {
    if (auto why = testing::netns_unavailable(); !why.empty()) {
      skipped_ = why;
      return false;
    }
    if (auto failed = net_.build(); !failed.empty()) {
      skipped_ = "could not build the NAT topology: " + failed;
      return false;
    }
    // The relay listens in the wan namespace: its sockets are made by this
    // thread while it stands there.
    int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(home, 0);
    EXPECT_TRUE(enter_netns(net_.name("wan")));
    RelayServerOptions relay_options;
    relay_options.bind = "10.99.0.1:0";
    auto relay = RelayServer::start(rt_.executor(), relay_options);
    EXPECT_EQ(::setns(home, CLONE_NEWNET), 0);
    ::close(home);
    EXPECT_TRUE(relay.has_value()) << relay.error().message();
    if (!relay) return false;
    relay_ = *relay;
    relay_url_ = "http://10.99.0.1:" + std::to_string(relay_->local_addr().port());
    return true;
  }
  void TearDown() override {
    if (relay_) relay_->stop();
    NetTest::TearDown();
  }

  // A node on a run time of one thread that lives in its LAN namespace.
  Endpoint node_in(runtime::Runtime& rt, const std::string& role, std::vector<std::string> relays) {
    bool entered = rt.block_on([](std::string ns) -> Task<bool> { co_return enter_netns(ns); }(net_.name(role)));
    EXPECT_TRUE(entered);
    EndpointOptions o;
    o.relays = std::move(relays);
    auto ep = rt.block_on(Endpoint::bind(rt.executor(), std::move(o)));
    EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().message());
    return *ep;
  }

  // Waits until the connection leaves the relay; answers its path then.
  static PathKind direct_soon(runtime::Runtime& rt, const Connection& c) {
    PathKind kind = c.path_kind();
    for (int i = 0; i < 300 && kind == PathKind::relay; ++i) {
      rt.block_on(runtime::sleep(50ms));
      kind = c.path_kind();
    }
    return kind;
  }

  NatTopology net_;
  std::string skipped_;
  std::shared_ptr<RelayServer> relay_;
  std::string relay_url_;
  runtime::Runtime rt1_{runtime::RuntimeOptions{.worker_threads = 1}};
  runtime::Runtime rt2_{runtime::RuntimeOptions{.worker_threads = 1}};
};

TEST_F(NatTest, NodesBehindTwoNatsMoveFromTheRelayOntoADirectPath) {
  if (!build()) GTEST_SKIP() << skipped_;
  auto& rt1 = rt1_;
  auto& rt2 = rt2_;
  auto& relay_url = relay_url_;
  auto a = node_in(rt1, "lan1", {relay_url});
  auto b = node_in(rt2, "lan2", {relay_url});
  auto router = Router::Builder(b).accept(kEcho, std::make_shared<Echo>()).spawn();
  ASSERT_TRUE(rt1.block_on(runtime::timeout(10s, a.home_relay_online())).has_value());
  ASSERT_TRUE(rt2.block_on(runtime::timeout(10s, b.home_relay_online())).has_value());

  // B's private address is unreachable from A's network; the relay is not.
  NodeAddr addr{b.node_id(), relay_url, {*parse_socket_addr("192.168.2.2:" + std::to_string(b.bound_sockets()[0].port()))}};
  auto conn = rt1.block_on(runtime::timeout(15s, a.connect(addr, kEcho)));
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->has_value()) << conn->error().message();
  auto c = **conn;
  PathKind kind = direct_soon(rt1, c);
  EXPECT_TRUE(kind == PathKind::direct || kind == PathKind::mixed) << path_kind_text(kind);
  // The direct path runs through B's NAT: its public side, not its LAN.
  ASSERT_TRUE(c.remote_address().has_value());
  EXPECT_EQ(c.remote_address()->address().to_string(), "10.99.2.2");
  auto echoed = rt1.block_on(round_trip(c, pattern(256 * 1024, 4)));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_TRUE(*echoed == pattern(256 * 1024, 4));

  c = Connection();
  (void)rt2.block_on(router.shutdown());
  rt1.block_on(a.close());
  rt2.block_on(b.close());
}

TEST_F(NatTest, ANodeWithoutARelayReachesAPeerThroughThePeersRelayAndThenDirectly) {
  if (!build()) GTEST_SKIP() << skipped_;
  // Only A has a relay; B goes to it because A's address names it.
  auto a = node_in(rt1_, "lan1", {relay_url_});
  auto b = node_in(rt2_, "lan2", {});
  auto router = Router::Builder(a).accept(kEcho, std::make_shared<Echo>()).spawn();
  ASSERT_TRUE(rt1_.block_on(runtime::timeout(10s, a.home_relay_online())).has_value());
  NodeAddr addr = a.node_addr();
  ASSERT_EQ(addr.relay_url, relay_url_);

  auto conn = rt2_.block_on(runtime::timeout(20s, b.connect(addr, kEcho)));
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->has_value()) << conn->error().message();
  auto c = **conn;
  // A borrowed relay is no home relay, but B can be reached there now.
  EXPECT_TRUE(b.relays().empty());
  EXPECT_TRUE(b.home_relays().empty());
  EXPECT_EQ(b.node_addr().relay_url, relay_url_);
  auto echoed = rt2_.block_on(round_trip(c, pattern(64 * 1024, 5)));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_TRUE(*echoed == pattern(64 * 1024, 5));

  // B learned its public address through A's relay, so both ends punch
  // through their NATs.
  PathKind kind = direct_soon(rt2_, c);
  EXPECT_TRUE(kind == PathKind::direct || kind == PathKind::mixed) << path_kind_text(kind);
  ASSERT_TRUE(c.remote_address().has_value());
  EXPECT_EQ(c.remote_address()->address().to_string(), "10.99.1.2");

  c = Connection();
  (void)rt1_.block_on(router.shutdown());
  rt1_.block_on(a.close());
  rt2_.block_on(b.close());
}

}  // namespace
}  // namespace quor::platform::net
