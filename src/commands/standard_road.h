// For commands whose server or friend may live on a Standard instance: the
// record when it does, so the command can take the instance's road.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "src/commands/channel.h"
#include "src/commands/handlers.h"
#include "src/error.h"
#include "src/standard/registry.h"

namespace quor::commands {

struct StandardRoad {
  std::shared_ptr<p2p::state::AppState> state;
  standard::ServerRecord record;
};

// The Standard server the call's "namespaceId" names; none for a
// peer-to-peer one. A missing argument or an id routed nowhere fails.
error::AppResult<std::optional<StandardRoad>> standard_road(Call& call);

// For commands on a channel: the Standard server's road, or the
// peer-to-peer server and its channel as channel::channel_call gives them,
// from one routing of the id. Each routing checks the id's key, which costs
// tens of microseconds of every message sent.
using ChannelRoad = std::variant<StandardRoad, channel::ChannelCall>;
error::AppResult<ChannelRoad> channel_road(Call& call);

struct StandardFriend {
  std::shared_ptr<p2p::state::AppState> state;
  standard::FriendRecord record;
};

// The Standard friend the call's "accountId" names; none for any other
// account. A missing argument fails.
error::AppResult<std::optional<StandardFriend>> standard_friend(Call& call);

}  // namespace quor::commands
