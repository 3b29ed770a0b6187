// What the server commands read of a server before they act: the metadata
// that counts (taking over a server handed to this account on the way) and
// the removals that devices running the server wrote.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "core/authority.h"
#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::authority {
class Reading;
}

namespace quor::commands::server {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The newest "server/meta" entry that is believed, else the newest that an
// earlier owner's device handed to the current owner (written again as this
// device's own when that owner is this account); none when the document is
// not held or no entry counts.
Task<error::AppResult<std::optional<core::schema::ServerMeta>>> read_server_meta(p2p::state::AppState& state,
                                                                                 const NamespaceId& ns);
// The same as a step of a larger reading of the server.
Task<error::AppResult<std::optional<core::schema::ServerMeta>>> read_server_meta(
    p2p::state::AppState& state, p2p::authority::Reading& reading);

// The removals that count, by removed account; empty without metadata.
Task<error::AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state,
                                                                  const NamespaceId& ns);
Task<error::AppResult<core::authority::RemovalMap>> read_removals(p2p::state::AppState& state,
                                                                  p2p::authority::Reading& reading);
Task<error::AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                         const NamespaceId& ns);
Task<error::AppResult<std::unordered_set<std::string>>> removed_accounts(p2p::state::AppState& state,
                                                                         p2p::authority::Reading& reading);

// Whether the removals name this account or this device; false, with a
// warning, when they cannot be read.
Task<bool> we_are_removed(p2p::state::AppState& state, const NamespaceId& ns);

}  // namespace quor::commands::server
