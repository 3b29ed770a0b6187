// The client of a server's VPS host, as server sync uses it: taking up the
// server's current binding, checking in, the host's address and one question.
// The client itself lands with joining and hosting; until then the server has
// no host here: nothing is taken up and every question goes unanswered.
#pragma once

#include <optional>

#include "core/host.h"
#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::host {

// Records the server's current verified binding when it differs from the
// recorded one; true when the record changed.
platform::runtime::Task<bool> adopt(platform::shell::Shell& app, const platform::docs::NamespaceId& ns);
// Meets the host as a presence peer and uses its relay; logs its failures.
void check_in(platform::shell::Shell& app, const platform::docs::NamespaceId& ns,
              const core::host::HostBinding& binding);
// None when the binding's node id does not read as a key.
platform::runtime::Task<std::optional<platform::net::NodeAddr>> addr_of(const core::host::HostBinding& binding);
platform::runtime::Task<Result<core::host::HostResponse>> ask(state::AppState& state, core::host::HostRequest request,
                                                              platform::net::NodeAddr host);

}  // namespace quor::p2p::host
