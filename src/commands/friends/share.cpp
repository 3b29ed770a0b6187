#include "src/commands/friends/share.h"

#include <utility>
#include <variant>

#include "formats/json/record.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

namespace quor::commands::friends {

platform::runtime::Task<error::AppResult<bool>> set_server_shared(p2p::state::AppState& state, std::string id,
                                                                  bool shared) {
  auto routed = route::server(state, id);
  if (!routed) co_return fail(std::move(routed).error());
  auto ns = std::move(*routed).as_private();
  if (!ns) co_return fail(std::move(ns).error());
  // Only sharing looks at the server: a gated one, or one whose metadata
  // cannot be read, can always be taken off the card.
  if (shared) {
    auto meta = co_await server::read_server_meta(state, *ns);
    if (!meta) co_return fail(std::move(meta).error());
    // Without metadata yet the mark is set now and the server is published
    // once its metadata arrives.
    if (*meta && (*meta)->gated)
      co_return fail(error::AppError::permission_denied("a gated server is never published to friends"));
  }
  if (auto marked = state.set_server_shared(id, shared); !marked) co_return fail(std::move(marked).error());
  // Publishing logs its own failures: the mark stands whatever it achieves.
  co_await p2p::friends::publish_quietly(state);
  co_return shared;
}

error::AppResult<bool> server_is_shared(const p2p::state::AppState& state, const std::string& id) {
  auto routed = route::server(state, id);
  if (!routed) return fail(std::move(routed).error());
  if (std::holds_alternative<route::Server::Standard>(routed->value())) return false;
  return state.server_is_shared(id);
}

void register_share_commands(Handlers& h) {
  h.add("set_server_shared", [](Call& c) -> CommandTask {
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    const bool shared = QUOR_CO_TRY(c.args.get<bool>("shared"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto marked = co_await set_server_shared(*state, std::move(id), shared);
    if (!marked) co_return fail(std::move(marked).error());
    co_return formats::json::write(*marked);
  });
  h.add("server_is_shared", [](Call& c) -> CommandTask {
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto state = QUOR_CO_TRY(app_state(c));
    const bool shared = QUOR_CO_TRY(server_is_shared(*state, id));
    co_return formats::json::write(shared);
  });
}

}  // namespace quor::commands::friends
