#include "src/standard/convert.h"

#include <string>

namespace quor::standard::convert {

core::schema::dto::ServerView server(const core::standard::Server& server, std::string_view instance,
                                     bool removed) {
  core::schema::dto::ServerView view;
  view.namespace_id = server.id.as_str();
  view.name = server.name;
  view.owner_account = server.owner;
  view.created_at = server.created_at;
  view.removed = removed;
  view.instance = std::string(instance);
  return view;
}

core::schema::dto::InviteView invite(core::standard::Invite invite) {
  return {.id = std::move(invite.id),
          .role = invite.role,
          .approval = core::schema::InviteApproval::automatic,
          .issued_at = invite.issued_at,
          .expires_at = invite.expires_at,
          .max_uses = invite.max_uses,
          .uses = invite.uses,
          .revoked = invite.revoked,
          .live = invite.live};
}

}  // namespace quor::standard::convert
