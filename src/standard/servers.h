// The operations on a Standard server as a whole: taking up one that was
// just joined or created, and its invites, listed and withdrawn through the
// instance in this account's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::servers {

// Records that the server lives on `instance` (clearing a removed mark),
// caches it and answers it as the server rail shows it. Cannot fail: a file
// or cache that cannot be written is logged where it is kept.
core::schema::dto::ServerView take(p2p::state::AppState& state, std::string_view instance,
                                   core::standard::Server server);

// Every invite the instance lists, in its order.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::InviteView>>> invites(
    p2p::state::AppState& state, ServerRecord record);

// The invites still standing, newest first (equal times in the instance's order).
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::InviteView>>> list_invites(
    p2p::state::AppState& state, ServerRecord record);

// Withdraws the invite, then answers it as the instance lists it afterwards.
platform::runtime::Task<error::AppResult<core::schema::dto::InviteView>> revoke_invite(p2p::state::AppState& state,
                                                                                       ServerRecord record,
                                                                                       std::string invite_id);

}  // namespace quor::standard::servers
