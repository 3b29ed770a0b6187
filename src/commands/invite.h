// The invites of a peer-to-peer server as its owner and admins manage them
// (create_invite, list_invites, revoke_invite), and the user's answer to a
// join request that waits for it (answer_join_request).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema.h"
#include "core/schema_dto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/commands/reply.h"
#include "src/p2p/authority/authority.h"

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

// What create_invite is asked for.
struct NewInvite {
  core::schema::MemberRole role;
  bool ask_first = false;
  std::optional<std::uint64_t> expires_in_minutes;
  std::optional<std::uint32_t> max_uses;
};

// Signs and stores a new invite of the server; answers its ticket, whether
// it can be used now (the home relay answered) and its record.
Task<error::AppResult<reply::CreatedInvite>> create_invite(p2p::state::AppState& state, const NamespaceId& ns,
                                                           NewInvite asked);

// The server's invites that are not withdrawn, newest first.
Task<error::AppResult<std::vector<core::schema::dto::InviteView>>> list_invites(p2p::state::AppState& state,
                                                                               const NamespaceId& ns);

// Withdraws the invite `id`; answers its record as it now stands.
Task<error::AppResult<core::schema::dto::InviteView>> revoke_invite(p2p::state::AppState& state,
                                                                    const NamespaceId& ns, const std::string& id);

// The page's record of one invite, with its use count and whether it can
// still admit somebody new now.
Task<core::schema::dto::InviteView> invite_view(const p2p::authority::Stores& stores,
                                                const std::optional<p2p::authority::OpenDoc>& doc,
                                                const core::schema::InviteRecord& invite);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::invite
