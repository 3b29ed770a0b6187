#include "src/commands/friends/discover.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/commands/friends/dm.h"
#include "src/commands/handlers.h"
#include "src/commands/server/join.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/reach.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

namespace quor::commands::friends {

using core::schema::dto::DiscoveredServer;
using p2p::friends::SharedServer;

namespace {

// The servers a card offers; an unreadable card offers none.
std::vector<SharedServer> offered_by(const p2p::state::AppState& state, const p2p::friends::ReachableCard& card) {
  auto servers = p2p::friends::read_shared_servers(state, card.namespace_id);
  return servers ? *std::move(servers) : std::vector<SharedServer>{};
}

// The first entry for `id` on the cards within reach, in their order.
std::optional<SharedServer> first_offer(const p2p::state::AppState& state, const std::string& id) {
  const std::vector<p2p::friends::ReachableCard> cards = p2p::friends::reachable_cards(state);
  for (const auto& card : cards) {
    std::vector<SharedServer> servers = offered_by(state, card);
    for (SharedServer& s : servers)
      if (s.namespace_id == id) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace

std::vector<DiscoveredServer> discover_servers(const p2p::state::AppState& state) {
  const std::vector<std::string> joined = p2p::friends::joined_servers(state);
  const std::unordered_set<std::string> own(joined.begin(), joined.end());
  std::vector<DiscoveredServer> found;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& card : p2p::friends::reachable_cards(state)) {
    for (SharedServer& s : offered_by(state, card)) {
      if (own.contains(s.namespace_id)) continue;
      auto [slot, fresh] = at.try_emplace(s.namespace_id, found.size());
      // The first card that lists a server names it; later ones only vouch.
      if (fresh) found.push_back({s.namespace_id, std::move(s.name), std::move(s.icon_hash), std::move(s.icon_mime), {}, false});
      DiscoveredServer& d = found[slot->second];
      if (std::ranges::find(d.through, card.username) == d.through.end()) d.through.push_back(card.username);
      d.through_friends |= card.direct;
    }
  }
  std::ranges::stable_sort(found, [](const DiscoveredServer& a, const DiscoveredServer& b) {
    if (a.through_friends != b.through_friends) return a.through_friends;
    if (a.through.size() != b.through.size()) return a.through.size() > b.through.size();
    return a.name < b.name;
  });
  return found;
}

platform::runtime::Task<error::AppResult<core::schema::dto::ServerView>> join_discovered_server(
    platform::shell::Shell& app, p2p::state::AppState& state, std::string id) {
  auto routed = route::server(state, id);
  if (!routed) co_return fail(std::move(routed).error());
  if (auto ns = std::move(*routed).as_private(); !ns) co_return fail(std::move(ns).error());
  // Read again now: what an earlier discovery listed may be gone.
  std::optional<SharedServer> offer = first_offer(state, id);
  if (!offer) co_return fail("nobody you know is publishing that server any more");
  auto joined = co_await server::join_server(app, state, std::move(offer->ticket));
  if (!joined) co_return fail(std::move(joined).error());
  // The name it was offered under is the one the user chose it by.
  (void)state.remember_server_name(id, offer->name);
  co_return *std::move(joined);
}

void register_discover_commands(Handlers& h) {
  h.add("discover_servers", [](Call& c) -> CommandTask {
    auto reach = QUOR_CO_TRY(c.args.optional<bool>("reach"));
    auto state = QUOR_CO_TRY(app_state(c));
    const std::vector<DiscoveredServer> found = discover_servers(*state);
    // The cards taken up now sync in the background and show in a later
    // discovery; this answer does not wait for them.
    if (reach.value_or(false))
      if (auto ctx = conversation_context(c.shell)) p2p::friends::sync_second_degree(*ctx);
    co_return formats::json::write(found);
  });
  h.add("join_discovered_server", [](Call& c) -> CommandTask {
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto joined = co_await join_discovered_server(c.shell, *state, std::move(id));
    if (!joined) co_return fail(std::move(joined).error());
    co_return formats::json::write(*joined);
  });
}

}  // namespace quor::commands::friends
