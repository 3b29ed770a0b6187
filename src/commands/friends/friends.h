// The page's friend commands: the friend list as the friends window shows
// it, ending a friendship and the friends-of-friends switch; the direct
// conversation's commands (dm.h) register with them.
#pragma once

#include <string>
#include <vector>

#include "core/schema_dto.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::platform::shell {
class Shell;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// Reachable friends first, then by user name in lower case, bytewise; ties
// keep their order.
void sort_friends(std::vector<core::schema::dto::FriendView>& friends);

// Every friend of friends.json as the page shows them, sorted. Standard
// friends join the list with the Standard client. Fails only when
// friends.json cannot be read.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::FriendView>>> list_friends(
    p2p::state::AppState& state);

// Ends a peer-to-peer friendship: forgets the record, stops syncing their card
// and both halves of the conversation, and tells the page. False when the
// account was no friend. A Standard friend is refused until the Standard
// client can end it at the instance.
platform::runtime::Task<error::AppResult<bool>> remove_friend(platform::shell::Shell& app,
                                                              p2p::state::AppState& state,
                                                              const std::string& account);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::friends
