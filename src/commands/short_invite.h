// The page's short-invite commands: share an invite under a short code, list
// this account's codes as the registry counts them, withdraw one.
#pragma once

#include "src/commands/handlers.h"

namespace quor::commands::short_invite {

// share_short_invite, list_short_invites and revoke_short_invite.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::short_invite
