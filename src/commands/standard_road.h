// For commands whose server or friend may live on a Standard instance: the
// record when it does, so the command can take the instance's road.
#pragma once

#include <memory>
#include <optional>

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

struct StandardFriend {
  std::shared_ptr<p2p::state::AppState> state;
  standard::FriendRecord record;
};

// The Standard friend the call's "accountId" names; none for any other
// account. A missing argument fails.
error::AppResult<std::optional<StandardFriend>> standard_friend(Call& call);

}  // namespace quor::commands
