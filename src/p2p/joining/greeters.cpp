/*
 * Works out which devices can answer a newcomer and lists their addresses in order. `greeters`
 * starts with this node, adds the owner's and admins' devices found by `greeter_devices`, and puts
 * the server's host in front for invites it can answer.
 */
#include "src/p2p/joining/greeters.h"

#include <algorithm>

#include "src/p2p/host/host.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::joining {

namespace net = platform::net;
namespace schema = core::schema;

platform::runtime::Task<authority::DeviceSet> greeter_devices(authority::Reading& reading, const std::string& owner,
                                                              const std::string& founding) {
  authority::DeviceSet devices = *co_await reading.devices_of(owner);
  const auto admitted = co_await reading.admissions(owner, founding);
  for (const auto& [account, admission] : *admitted) {
    // Only admins without a `delegated_by` count. With owner O, admin A without one, admin B with
    // one and member M, the set holds the devices of O and A.
    if (admission.role != schema::MemberRole::admin || admission.delegated_by) continue;
    const auto theirs = co_await reading.devices_of(account);
    devices.insert(theirs->begin(), theirs->end());
  }
  co_return devices;
}

platform::runtime::Task<std::vector<net::NodeAddr>> greeters(state::AppState& state, authority::Reading& reading,
                                                            const std::string& owner, const std::string& founding,
                                                            schema::MemberRole role,
                                                            schema::InviteApproval approval) {
  const net::NodeAddr self = state.node().endpoint().node_addr();
  std::vector<net::NodeAddr> out = {self};
  const authority::DeviceSet devices = co_await greeter_devices(reading, owner, founding);
  for (const std::string& device : devices) {
    auto id = net::parse_node_id(device);
    // This node already stands in the list with its full address, so it is skipped, as is an id
    // that does not parse. The others are known by id alone.
    if (!id || *id == self.node_id) continue;
    out.push_back(net::NodeAddr{.node_id = *id, .relay_url = std::nullopt, .direct_addresses = {}});
  }
  // A host answers joins only for invites that need no person to decide.
  if (approval == schema::InviteApproval::automatic && role == schema::MemberRole::member) {
    if (const auto binding = state.server_host(reading.ns_text())) {
      if (auto host = co_await host::addr_of(*binding)) {
        // An earlier entry for the host is removed first, so it appears once and with its
        // looked-up address: self, D, H becomes H, self, D. Without a binding or an address the
        // list stays as it was.
        std::erase_if(out, [&](const net::NodeAddr& a) { return a.node_id == host->node_id; });
        out.insert(out.begin(), *std::move(host));
      }
    }
  }
  co_return out;
}

}  // namespace quor::p2p::joining
