// Binding a server to a VPS host and ending that binding, as its owner does,
// and the host's status as the server settings show it. A binding lives in
// the server document ("server/host", one entry per writing device), in
// servers.json as the recorded host, and in the node as the host's relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/host.h"
#include "formats/replies.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::host {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// What the host says of the server: `reachable` when it answered a status or
// a refusal.
using commands::server::HostStatus;

// Only the server's owning account chooses its host; a server without one
// cannot be bound.
Task<error::AppResult<void>> require_owner(state::AppState& state, const NamespaceId& ns);

// Writes the binding as this device's "server/host" entry.
Status write_binding(const P2pNode& node, const NamespaceId& ns, const core::host::HostBinding& binding);

// Asks the host the code names to take the server; on its countersigned
// acceptance writes and records the binding and checks in. Nothing is
// written before the host accepted the very binding asked for.
Task<error::AppResult<core::host::HostBinding>> bind(const sync::Context& ctx, const NamespaceId& ns,
                                                     std::string_view code);

// Ends the binding in force (or the recorded one): the ended copy in the
// document, no recorded host, no host relay; then tells the host, whose
// answer is only logged.
Task<error::AppResult<void>> unbind(state::AppState& state, const NamespaceId& ns);

// None when no host is recorded for the server.
Task<std::optional<HostStatus>> status(state::AppState& state, const NamespaceId& ns);

}  // namespace quor::p2p::host
