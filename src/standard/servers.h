// A Standard server's invites, as the interface shows them: listed, and
// withdrawn, through the instance in this account's name.
#pragma once

#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::servers {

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
