#include "src/commands/standard_road.h"

#include <memory>
#include <string>
#include <variant>

#include "src/route.h"

namespace quor::commands {

namespace {

struct Routed {
  std::shared_ptr<p2p::state::AppState> state;
  route::Server server;
};

// The server the call's "namespaceId" names, routed.
error::AppResult<Routed> routed(Call& call) {
  auto state = app_state(call);
  if (!state) return fail(std::move(state).error());
  auto id = call.args.get<std::string>("namespaceId");
  if (!id) return fail(std::move(id).error());
  auto server = route::server(**state, *id);
  if (!server) return fail(std::move(server).error());
  return Routed{*std::move(state), *std::move(server)};
}

}  // namespace

error::AppResult<std::optional<StandardRoad>> standard_road(Call& call) {
  auto r = routed(call);
  if (!r) return fail(std::move(r).error());
  const auto* on = std::get_if<route::Server::Standard>(&r->server.value());
  if (!on) return std::optional<StandardRoad>();
  return std::optional<StandardRoad>(StandardRoad{std::move(r->state), on->record});
}

error::AppResult<ChannelRoad> channel_road(Call& call) {
  auto r = routed(call);
  if (!r) return fail(std::move(r).error());
  if (const auto* on = std::get_if<route::Server::Standard>(&r->server.value()))
    return ChannelRoad(StandardRoad{std::move(r->state), on->record});
  auto ns = std::move(r->server).as_private();
  if (!ns) return fail(std::move(ns).error());
  auto on_channel = channel::channel_call(call, std::move(r->state), *ns);
  if (!on_channel) return fail(std::move(on_channel).error());
  return ChannelRoad(*std::move(on_channel));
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
