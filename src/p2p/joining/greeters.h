// Whom an invite ticket tells a newcomer to dial: the server's VPS host for
// automatic member invites, this device with its addresses, then the other
// devices of the owner and of the admins the owner admitted, by id.
#pragma once

#include <string>
#include <vector>

#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/authority/authority.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::joining {

// The owner's devices and those of every admin the owner admitted directly.
platform::runtime::Task<authority::DeviceSet> greeter_devices(authority::Reading& reading, const std::string& owner,
                                                              const std::string& founding);

// Never fails; each node appears once.
platform::runtime::Task<std::vector<platform::net::NodeAddr>> greeters(state::AppState& state,
                                                                      authority::Reading& reading,
                                                                      const std::string& owner,
                                                                      const std::string& founding,
                                                                      core::schema::MemberRole role,
                                                                      core::schema::InviteApproval approval);

}  // namespace quor::p2p::joining
