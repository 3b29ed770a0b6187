#include "src/p2p/friends/reach.h"

#include <unordered_set>

#include "src/logging.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/log_target.h"
#include "src/p2p/friends/sync.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::friends {

namespace docs = platform::docs;

namespace {

// This account and every friend whose card is read as theirs: a link to any
// of them leads nowhere new. A friend whose card id is damaged is left out,
// so a link can still bring their card in; marked, they would stay out of
// reach for good.
std::unordered_set<std::string> known_accounts(const state::AppState& state,
                                               const std::vector<state::FriendRecord>& friends) {
  std::unordered_set<std::string> known{state.account_id()};
  for (const state::FriendRecord& f : friends)
    if (docs::NamespaceId::parse(f.card_namespace)) known.insert(f.account);
  return known;
}

}  // namespace

std::vector<ReachableCard> reachable_cards(const state::AppState& state) {
  const std::vector<state::FriendRecord> friends = friends_or_none(state);
  std::unordered_set<std::string> seen = known_accounts(state, friends);
  std::vector<ReachableCard> out;
  for (const state::FriendRecord& f : friends) {
    const auto ns = docs::NamespaceId::parse(f.card_namespace);
    if (ns) out.push_back({f.username, *ns, true});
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

std::size_t sync_second_degree(const sync::Context& ctx) {
  const state::AppState& state = *ctx.state;
  const std::vector<state::FriendRecord> friends = friends_or_none(state);
  std::unordered_set<std::string> known = known_accounts(state, friends);
  std::size_t taken = 0;
  for (const state::FriendRecord& f : friends) {
    const auto card = docs::NamespaceId::parse(f.card_namespace);
    if (!card) continue;
    auto links = read_friend_links(state, *card);
    if (!links) continue;
    for (const FriendLink& link : *links) {
      // Past the limit nothing is recorded, so a later call finds the rest.
      if (taken >= kSecondDegreeTakeUps) return taken;
      if (!known.insert(link.account).second || !link.card_ticket) continue;
      // A card in sync since an earlier call does not use up this call's
      // take-ups, so the links past the limit are reached in time.
      if (const auto ns = invite::namespace_of(*link.card_ticket); ns && state.sync_task_claimed(ns->to_string()))
        continue;
      if (auto up = take_up_card(ctx, *link.card_ticket); !up) {
        logging::warn(kTarget, "could not sync a friend of a friend",
                      {{"account", link.account}, {"err", up.error().chain()}});
        continue;
      }
      ++taken;
    }
  }
  return taken;
}

}  // namespace quor::p2p::friends
