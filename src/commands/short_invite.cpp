#include "src/commands/short_invite.h"

#include "formats/json/record.h"
#include "src/p2p/state/state.h"
#include "src/short_invites.h"

namespace quor::commands::short_invite {

void register_commands(Handlers& h) {
  h.add("share_short_invite", [](Call& c) -> CommandTask {
    auto invite = QUOR_CO_TRY(c.args.get<std::string>("invite"));
    auto expires_at = QUOR_CO_TRY(c.args.optional<std::uint64_t>("expiresAt"));
    auto uses = QUOR_CO_TRY(c.args.optional<std::uint32_t>("uses"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto shared = co_await registry::share_short_invite(*state, std::move(invite), expires_at, uses);
    if (!shared) co_return fail(std::move(shared).error());
    co_return formats::json::write(*shared);
  });
  h.add("list_short_invites", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto listed = co_await registry::short_invites(*state);
    if (!listed) co_return fail(std::move(listed).error());
    co_return formats::json::write(*listed);
  });
  h.add("revoke_short_invite", [](Call& c) -> CommandTask {
    auto lookup = QUOR_CO_TRY(c.args.get<std::string>("lookup"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto revoked = co_await registry::revoke_short_invite(*state, std::move(lookup));
    co_return null_reply(std::move(revoked));
  });
}

}  // namespace quor::commands::short_invite
