// Making friends from the page: by a pasted friend code, by a fellow server
// member, and the user's answer to a request that waits on them.
#pragma once

#include <string>

#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/sync/context.h"

namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// The new friend as `list_friends` shows them; "the friendship was made but
// could not be read back" without a record.
platform::runtime::Task<error::AppResult<core::schema::dto::FriendView>> friend_view(p2p::state::AppState& state,
                                                                                     const std::string& account);

// Asks the device the code names; "they did not accept" when declined.
platform::runtime::Task<error::AppResult<core::schema::dto::FriendView>> add_friend(p2p::sync::Context ctx,
                                                                                    std::string code);

// Asks the member's devices of the server one at a time, until one answers.
platform::runtime::Task<error::AppResult<core::schema::dto::FriendView>> add_friend_in_server(
    p2p::sync::Context ctx, platform::docs::NamespaceId ns, std::string account);

void register_add_commands(Handlers& handlers);

}  // namespace quor::commands::friends
