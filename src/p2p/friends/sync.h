// Keeping card documents in sync: one task per card document (this account's
// own and each friend's) that syncs it with its peers, follows its events and
// tells the page what changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::friends {

using platform::runtime::Task;

// Starts the own card's task with this account's other devices, then takes
// up every friend's card. Never fails: what cannot start is logged.
Task<void> sync_all_cards(sync::Context ctx);
// The same with the application's own context, for commands that change the
// account or its friends; nothing while no state is registered with `app`.
Task<void> sync_all_cards(platform::shell::Shell& app, state::AppState& state);

// Imports the card ticket and starts its task with the ticket's peers;
// answers the card document's id. "invalid invite ticket" for a bad ticket.
Result<platform::docs::NamespaceId> take_up_card(const sync::Context& ctx, std::string_view ticket);

// Starts the card document's task, or hands the peers to the one running.
void spawn_card_sync_task(const sync::Context& ctx, const platform::docs::NamespaceId& ns,
                          std::vector<platform::net::NodeAddr> peers);

// What a change in the card document `key` means for the page; with
// `neighbours_only` (a peer came or went) the card is not republished.
Task<void> card_changed(const sync::Context& ctx, const std::string& key, bool neighbours_only);

// Drops from this account's remembered devices every device that writes the
// friend's card; answers whether the list changed.
bool unlearn_friend_devices(state::AppState& state, std::string_view card_namespace);

// The friend whose card document is `ns`; none when nobody's is.
std::optional<std::string> friend_by_card(const state::AppState& state, std::string_view ns);

}  // namespace quor::p2p::friends
