// Two nodes behind two NATs (network namespaces with iptables MASQUERADE)
// meet through a relay and move onto a direct path through both NATs.
// Needs root, `ip netns` and iptables; skips with the reason where the
// machine (an unprivileged container) cannot make namespaces.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/relay_server.h"
#include "tests/platform/net/net_fixture.h"

namespace quor::platform::net {
namespace {

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Moves the calling thread into the named network namespace.
bool enter_netns(const std::string& name) {
  int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

// wan: the relay at 10.99.0.1, routing 10.99.1.0/24 (nat1) and 10.99.2.0/24
// (nat2).
// natN: 10.99.N.2 outside, 192.168.N.1 inside, masquerading.
// lanN: one node at 192.168.N.2, behind natN.
class NatTopology {
 public:
  NatTopology() : tag_(std::to_string(::getpid() % 100000)) {}
  ~NatTopology() {
    for (const auto& ns : {"wan", "nat1", "nat2", "lan1", "lan2"}) sh("ip netns del " + name(ns));
  }

  std::string name(const std::string& role) const { return "q" + tag_ + role; }

  // Empty on success, else what failed.
  std::string build() {
    for (const auto& ns : {"wan", "nat1", "nat2", "lan1", "lan2"}) {
      if (!sh("ip netns add " + name(ns))) return "ip netns add failed";
      sh("ip -n " + name(ns) + " link set lo up");
    }
    auto wan = name("wan");
    if (!sh("ip netns exec " + wan + " sysctl -w net.ipv4.ip_forward=1")) return "sysctl in a namespace failed";
    // The relay's one public address: answers to its UDP probes leave from
    // the address they were sent to, as the NATs expect.
    if (!sh("ip -n " + wan + " addr add 10.99.0.1/32 dev lo")) return "adding the relay's address failed";
    for (int n : {1, 2}) {
      auto N = std::to_string(n);
      auto nat = name("nat" + N), lan = name("lan" + N);
      auto out = "q" + tag_ + "o" + N, in = "q" + tag_ + "i" + N;
      const std::string steps[] = {
          "ip link add " + out + "a netns " + wan + " type veth peer name " + out + "b netns " + nat,
          "ip -n " + wan + " addr add 10.99." + N + ".1/24 dev " + out + "a",
          "ip -n " + wan + " link set " + out + "a up",
          "ip -n " + nat + " addr add 10.99." + N + ".2/24 dev " + out + "b",
          "ip -n " + nat + " link set " + out + "b up",
          "ip -n " + nat + " route add default via 10.99." + N + ".1",
          "ip link add " + in + "a netns " + nat + " type veth peer name " + in + "b netns " + lan,
          "ip -n " + nat + " addr add 192.168." + N + ".1/24 dev " + in + "a",
          "ip -n " + nat + " link set " + in + "a up",
          "ip -n " + lan + " addr add 192.168." + N + ".2/24 dev " + in + "b",
          "ip -n " + lan + " link set " + in + "b up",
          "ip -n " + lan + " route add default via 192.168." + N + ".1",
          "ip netns exec " + nat + " sysctl -w net.ipv4.ip_forward=1",
          "ip netns exec " + nat + " iptables -t nat -A POSTROUTING -o " + out + "b -j MASQUERADE",
          // Like a home router: unsolicited packets from outside are dropped
          // before they leave a connection-tracking entry that would make
          // the NAT pick another port for the node's own outgoing packets.
          "ip netns exec " + nat + " iptables -A INPUT -i " + out + "b -m conntrack --ctstate NEW -j DROP",
      };
      for (const auto& step : steps) {
        if (!sh(step)) return "failed: " + step;
      }
    }
    return "";
  }

 private:
  std::string tag_;
};

class NatTest : public NetTest {};

TEST_F(NatTest, NodesBehindTwoNatsMoveFromTheRelayOntoADirectPath) {
  NatTopology net;
  if (::geteuid() != 0 || !sh("ip netns add " + net.name("probe"))) {
    GTEST_SKIP() << "this machine cannot create network namespaces (ip netns add failed); "
                    "the NAT traversal test needs root and ip netns";
  }
  sh("ip netns del " + net.name("probe"));
  if (auto failed = net.build(); !failed.empty()) GTEST_SKIP() << "could not build the NAT topology: " << failed;

  // The relay listens in the wan namespace: its sockets are made by this
  // thread while it stands there.
  int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  ASSERT_TRUE(enter_netns(net.name("wan")));
  RelayServerOptions relay_options;
  relay_options.bind = "10.99.0.1:0";
  auto relay = RelayServer::start(rt_.executor(), relay_options);
  ASSERT_EQ(::setns(home, CLONE_NEWNET), 0);
  ::close(home);
  ASSERT_TRUE(relay.has_value()) << relay.error().message();
  auto relay_url = "http://10.99.0.1:" + std::to_string((*relay)->local_addr().port());

  // Each node on a run time of one thread that lives in its LAN namespace.
  runtime::Runtime rt1{runtime::RuntimeOptions{.worker_threads = 1}};
  runtime::Runtime rt2{runtime::RuntimeOptions{.worker_threads = 1}};
  auto node_in = [&](runtime::Runtime& rt, const std::string& ns) {
    bool entered = rt.block_on([](std::string ns) -> Task<bool> { co_return enter_netns(ns); }(ns));
    EXPECT_TRUE(entered);
    EndpointOptions o;
    o.relays = {relay_url};
    auto ep = rt.block_on(Endpoint::bind(rt.executor(), std::move(o)));
    EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().message());
    return *ep;
  };
  auto a = node_in(rt1, net.name("lan1"));
  auto b = node_in(rt2, net.name("lan2"));
  auto router = Router::Builder(b).accept(kEcho, std::make_shared<Echo>()).spawn();
  ASSERT_TRUE(rt1.block_on(runtime::timeout(10s, a.home_relay_online())).has_value());
  ASSERT_TRUE(rt2.block_on(runtime::timeout(10s, b.home_relay_online())).has_value());

  // B's private address is unreachable from A's network; the relay is not.
  NodeAddr addr{b.node_id(), relay_url, {*parse_socket_addr("192.168.2.2:" + std::to_string(b.bound_sockets()[0].port()))}};
  auto conn = rt1.block_on(runtime::timeout(15s, a.connect(addr, kEcho)));
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->has_value()) << conn->error().message();
  auto c = **conn;
  PathKind kind = c.path_kind();
  for (int i = 0; i < 300 && kind == PathKind::relay; ++i) {
    rt1.block_on(runtime::sleep(50ms));
    kind = c.path_kind();
  }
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
  (*relay)->stop();
}

}  // namespace
}  // namespace quor::platform::net
