/*
 * Builds the page's friend list, ends friendships and stores the friends-of-friends switch. The
 * list merges the records held in state with the friends the Standard client reports, then sorts
 * them together. Ending a friendship first asks the route which kind of friend the account is, as
 * the two kinds end by separate paths. The command handlers only unpack arguments and write JSON,
 * leaving the work to the functions above them.
 */
#include "src/commands/friends/friends.h"

#include <algorithm>
#include <string>

#include "core/unicode.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/commands/friends/add.h"
#include "src/commands/friends/discover.h"
#include "src/commands/friends/dm.h"
#include "src/commands/friends/share.h"
#include "src/commands/handlers.h"
#include "src/events.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/conversations.h"

namespace quor::commands::friends {

using core::schema::dto::FriendView;

// Each lower-case key is made once and travels with its friend, so no comparison has to build it
// again. With "Zed" and "bob" online and "Amy" offline, the result is bob, Zed, Amy: online
// outranks the name, and "bob" sorts before "zed".
void sort_friends(std::vector<FriendView>& friends) {
  std::vector<std::pair<std::string, FriendView>> keyed;
  keyed.reserve(friends.size());
  for (auto& f : friends) {
    // The key has to be taken before the next line moves the friend away.
    std::string key = core::to_lower(f.username);
    keyed.emplace_back(std::move(key), std::move(f));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.online != b.second.online) return a.second.online;
    return a.first < b.first;
  });
  friends.clear();
  for (auto& [key, f] : keyed) friends.push_back(std::move(f));
}

platform::runtime::Task<error::AppResult<std::vector<FriendView>>> list_friends(p2p::state::AppState& state) {
  auto records = state.friends();
  if (!records) co_return fail(std::move(records).error());
  const std::vector<std::string> joined = p2p::friends::joined_servers(state);
  std::vector<FriendView> views;
  for (const auto& record : *records) {
    FriendView view = co_await p2p::friends::read_friend(state, record, joined);
    views.push_back(std::move(view));
  }
  // An account that is a friend both ways is listed twice.
  std::vector<FriendView> on_instances = co_await standard::conversations::list_friends(state);
  views.insert(views.end(), std::make_move_iterator(on_instances.begin()), std::make_move_iterator(on_instances.end()));
  sort_friends(views);
  co_return views;
}

platform::runtime::Task<error::AppResult<bool>> remove_friend(platform::shell::Shell& app, p2p::state::AppState& state,
                                                              const std::string& account) {
  const auto routed = route::friend_of(state, account);
  // A Standard friendship ends through its own client and returns here, so none of the local steps
  // below run for it.
  if (const auto* on = std::get_if<route::Friend::Standard>(&routed.value())) {
    auto ended = co_await standard::conversations::remove_friend(state, on->record);
    if (!ended) co_return fail(std::move(ended).error());
    co_return true;
  }
  // Forgetting hands back the old record, which the steps below need for its namespaces. If it
  // fails, syncing is left running; if there was no record, nothing is stopped, published or
  // announced.
  auto removed = state.forget_friend(account);
  if (!removed) co_return fail(std::move(removed).error());
  if (!*removed) co_return false;
  // The documents stay; only their syncing stops.
  state.stop_sync_task((*removed)->card_namespace);
  // The friend's half may not be known yet, so it is optional. Ours is worked out from the account
  // and needs no such check.
  if ((*removed)->dm_namespace) state.stop_sync_task(*(*removed)->dm_namespace);
  state.stop_sync_task(p2p::dm::our_half(state, account).to_string());
  // Runs after the record is gone, and gives no result to check, so the removal stands however
  // publishing goes.
  co_await p2p::friends::publish_quietly(state);
  events::emit_friend_removed(app, account);
  co_return true;
}

void register_commands(Handlers& h) {
  h.add("list_friends", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto views = co_await list_friends(*state);
    if (!views) co_return fail(std::move(views).error());
    co_return formats::json::write(*views);
  });
  h.add("remove_friend", [](Call& c) -> CommandTask {
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto removed = co_await remove_friend(c.shell, *state, account);
    if (!removed) co_return fail(std::move(removed).error());
    // The page gets null whether or not the account was a friend; only errors are told apart.
    co_return std::string("null");
  });
  h.add("set_friends_of_friends", [](Call& c) -> CommandTask {
    const bool allowed = QUOR_CO_TRY(c.args.get<bool>("allowed"));
    auto state = QUOR_CO_TRY(app_state(c));
    // Stored before publishing; if storing fails, the command ends here and nothing is published.
    QUOR_CO_TRY(state->set_friends_of_friends(allowed));
    co_await p2p::friends::publish_quietly(*state);
    co_return formats::json::write(allowed);
  });
  register_dm_commands(h);
  register_add_commands(h);
  register_share_commands(h);
  register_discover_commands(h);
}

}  // namespace quor::commands::friends
