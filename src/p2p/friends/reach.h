// Which card documents discovery may read: this account's friends', and one
// step further those of their friends who let themselves be passed on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/docs/keys.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::p2p::sync {
struct Context;
}

namespace quor::p2p::friends {

struct ReachableCard {
  std::string username;  // as the friend record, or the link that led here, names them
  platform::docs::NamespaceId namespace_id;
  bool direct = false;  // a friend, not a friend of a friend
};

// Friends first in friend-list order, then friends of friends in the order
// their links are found; each account once, never this one. A friend whose
// card id is damaged may come back as a friend of a friend. Never fails.
std::vector<ReachableCard> reachable_cards(const state::AppState& state);

// The most friend-of-friend cards one call takes up: the walk costs a
// document import and a sync task per card.
inline constexpr std::size_t kSecondDegreeTakeUps = 40;

// Takes up the cards that friends' links lead to and are neither this
// account nor a friend with a readable card id, each account once, at most
// kSecondDegreeTakeUps; later calls walk the links from the start again,
// passing over the cards already in sync. Answers how many were taken up; a failed take-up is
// logged and passed over.
std::size_t sync_second_degree(const sync::Context& ctx);

}  // namespace quor::p2p::friends
