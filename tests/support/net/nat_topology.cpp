#include "tests/support/net/nat_topology.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace quor::testing {

namespace {
constexpr const char* kRoles[] = {"wan", "nat1", "nat2", "lan1", "lan2"};
}  // namespace

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool enter_netns(const std::string& name) {
  int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

int socket_in(const std::string& netns, int domain, int type) {
  int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return -1;
  int fd = -1;
  if (enter_netns(netns)) {
    fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (::setns(home, CLONE_NEWNET) != 0) {
      // A thread left in the wrong namespace would send the rest of the run
      // astray: better to stop here.
      std::abort();
    }
  }
  ::close(home);
  return fd;
}

std::string netns_unavailable() {
  const std::string probe = "q" + std::to_string(::getpid() % 100000) + "probe";
  if (::geteuid() != 0 || !sh("ip netns add " + probe)) {
    return "this machine cannot create network namespaces (ip netns add failed); "
           "the NAT tests need root and ip netns";
  }
  sh("ip netns del " + probe);
  return "";
}

NatTopology::NatTopology() {
  // Unique per process and per topology: tests of one program may build
  // theirs one after another while the last one's namespaces still go.
  static std::atomic<int> made{0};
  tag_ = std::to_string(::getpid() % 100000) + "n" + std::to_string(made++);
}

NatTopology::~NatTopology() {
  for (const char* ns : kRoles) sh("ip netns del " + name(ns));
}

std::string NatTopology::build() {
  for (const char* ns : kRoles) {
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

}  // namespace quor::testing
