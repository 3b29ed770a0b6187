// Two home networks behind masquerading NATs and a "wan" between them, made
// of network namespaces, for tests of reaching peers on other networks.
// Needs root, `ip netns` and iptables.
#pragma once

#include <string>

namespace quor::testing {

// Runs a shell command quietly; true when it exits with 0.
bool sh(const std::string& command);

// Moves the calling thread into the named network namespace.
bool enter_netns(const std::string& name);

// A socket made in the named network namespace, which it keeps; the calling
// thread stays where it was. -1 when it cannot be made.
int socket_in(const std::string& netns, int domain, int type);

// Empty when this machine can make network namespaces, else why it cannot.
std::string netns_unavailable();

// wan: the relay at 10.99.0.1, routing 10.99.1.0/24 (nat1) and 10.99.2.0/24
// (nat2).
// natN: 10.99.N.2 outside, 192.168.N.1 inside, masquerading.
// lanN: one node at 192.168.N.2, behind natN.
class NatTopology {
 public:
  NatTopology();
  ~NatTopology();
  NatTopology(const NatTopology&) = delete;
  NatTopology& operator=(const NatTopology&) = delete;

  // The namespace's name for a role: "wan", "nat1", "nat2", "lan1", "lan2".
  std::string name(const std::string& role) const { return "q" + tag_ + role; }

  // Empty on success, else what failed.
  std::string build();

 private:
  std::string tag_;
};

}  // namespace quor::testing
