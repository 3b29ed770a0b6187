// The invites of a peer-to-peer server as its owner and admins manage them
// (create_invite, list_invites, revoke_invite), and the user's answer to a
// join request that waits for it (answer_join_request).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema.h"
#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/p2p/authority.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::invite {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// What lets this account manage a server's invites.
struct Issuer {
  core::schema::ServerMeta meta;
  std::string owner;                                // the owning account
  std::string founding;                             // the device the owner lineage starts from
  std::optional<core::schema::Admission> grant;     // none for the owner; an admin's admission
};

// The owner, or an admin the owner admitted directly.
Task<error::AppResult<Issuer>> invite_issuer(p2p::state::AppState& state, const NamespaceId& ns);

// The page's record of one invite, with its use count and whether it can
// still admit somebody new now.
Task<core::schema::dto::InviteView> invite_view(const p2p::authority::Stores& stores,
                                                const std::optional<p2p::authority::OpenDoc>& doc,
                                                const core::schema::InviteRecord& invite);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::invite
