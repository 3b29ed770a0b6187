#include "src/p2p/friends_reach.h"

#include <unordered_set>

#include "src/p2p/friends.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/state.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;

std::vector<ReachableCard> reachable_cards(const state::AppState& state) {
  auto records = state.friends();
  const std::vector<state::FriendRecord> friends = records ? *std::move(records) : std::vector<state::FriendRecord>{};
  std::unordered_set<std::string> seen{state.account_id()};
  std::vector<ReachableCard> out;
  for (const state::FriendRecord& f : friends) {
    const auto ns = docs::NamespaceId::parse(f.card_namespace);
    if (!ns) continue;  // not seen: a link may still bring the card in
    seen.insert(f.account);
    out.push_back({f.username, *ns, true});
  }
  // Links are followed out of friends' cards only: reach stops at two steps.
  const std::size_t direct = out.size();
  for (std::size_t i = 0; i < direct; ++i) {
    auto links = read_friend_links(state, out[i].namespace_id);
    if (!links) continue;
    for (const FriendLink& link : *links) {
      // Seen even without a ticket: a later link to them is not followed.
      if (!seen.insert(link.account).second || !link.card_ticket) continue;
      const auto ns = invite::namespace_of(*link.card_ticket);
      if (!ns) continue;
      out.push_back({link.username, *ns, false});
    }
  }
  return out;
}

}  // namespace quor::p2p::friends
