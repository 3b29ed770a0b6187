// Which card documents discovery may read: this account's friends', and one
// step further those of their friends who let themselves be passed on.
#pragma once

#include <string>
#include <vector>

#include "platform/docs/keys.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::friends {

struct ReachableCard {
  std::string username;  // as the friend record, or the link that led here, names them
  platform::docs::NamespaceId namespace_id;
  bool direct = false;  // a friend, not a friend of a friend
};

// Friends first in friend-list order, then friends of friends in the order
// their links are found; each account once, never this one. Never fails.
std::vector<ReachableCard> reachable_cards(const state::AppState& state);

}  // namespace quor::p2p::friends
