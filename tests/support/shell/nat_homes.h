// Two people's copies of the real application in two home networks, each
// behind a masquerading NAT of its own, with a real quor-relay standing for
// the internet in a third namespace: what the run across NATs and its
// benchmark start. Needs root, ip netns, iptables and an X server.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "tests/support/net/nat_topology.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {

// Where the relay listens in the wan: its one public address.
inline constexpr char kWanRelayUrl[] = "http://10.99.0.1:3340";

class NatHomes {
 public:
  // Builds the namespaces, starts the display and the relay. The error says
  // why it cannot; `*skip` tells whether that is the machine's lack (no
  // namespaces, no X server) rather than a fault.
  static Result<std::unique_ptr<NatHomes>> start(bool* skip);
  ~NatHomes();

  // A copy in the home network `lan` ("lan1", "lan2", or "wan" for the
  // internet's side), with `folder` under the run's home (a copy started
  // again in the same folder is the same device) and the relay setting
  // `relay_url` (empty: none). With a relay, it waits until the copy has
  // reached it.
  Result<std::unique_ptr<RunningApp>> start_copy(std::string name, const std::string& folder,
                                                 const std::string& lan, const std::string& relay_url);

  const NatTopology& net() const { return net_; }
  const std::filesystem::path& scratch() const { return session_->home(); }

 private:
  NatHomes() = default;
  NatTopology net_;
  std::optional<DisplaySession> session_;
  std::optional<Child> relay_;
};

}  // namespace quor::testing::shell
