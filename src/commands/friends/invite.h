// Inviting a friend into a server: a direct message of kind invite that
// carries the server document's ticket, after admitting the friend to a
// gated server.
#pragma once

#include <string>

#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// Writes the invitation into our half of the conversation with `account`
// and answers it as the page shows messages. Only the server's owner or an
// admin may invite.
platform::runtime::Task<error::AppResult<core::schema::dto::MessageView>> invite_friend(
    p2p::state::AppState& state, const platform::docs::NamespaceId& ns, std::string account);

// invite_friend.
void register_invite_commands(Handlers& handlers);

}  // namespace quor::commands::friends
