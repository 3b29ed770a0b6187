// Admitting an account to a server, for the commands that admit on the
// user's behalf besides admit_account itself (inviting a friend).
#pragma once

#include <string_view>

#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::server {

// Admits the account a code names to the server at `role`, as this
// account's standing allows; "permission denied: …" when it allows nothing.
platform::runtime::Task<error::AppResult<void>> admit_account(p2p::state::AppState& state,
                                                              const platform::docs::NamespaceId& ns,
                                                              std::string_view code, core::schema::MemberRole role);

}  // namespace quor::commands::server
