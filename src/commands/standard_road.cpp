#include "src/commands/standard_road.h"

#include <string>
#include <variant>

#include "src/route.h"

namespace quor::commands {

error::AppResult<std::optional<StandardRoad>> standard_road(Call& call) {
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  auto id = call.args.get<std::string>("namespaceId");
  if (!id) return fail(std::move(id).error());
  auto routed = route::server(**state, *id);
  if (!routed) return fail(std::move(routed).error());
  const auto* on = std::get_if<route::Server::Standard>(&routed->value());
  if (!on) return std::optional<StandardRoad>();
  return std::optional<StandardRoad>(StandardRoad{*std::move(state), on->record});
}

error::AppResult<std::optional<StandardFriend>> standard_friend(Call& call) {
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  auto account = call.args.get<std::string>("accountId");
  if (!account) return fail(std::move(account).error());
  const auto routed = route::friend_of(**state, *account);
  const auto* on = std::get_if<route::Friend::Standard>(&routed.value());
  if (!on) return std::optional<StandardFriend>();
  return std::optional<StandardFriend>(StandardFriend{*std::move(state), on->record});
}

}  // namespace quor::commands
