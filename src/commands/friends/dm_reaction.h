// Emoji reactions in a direct conversation with a peer-to-peer friend: one
// entry per message, emoji and reacting device, each written into the
// reacting account's own half, and read from both halves.
#pragma once

#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::friends {

// Message ids a reaction may name: those this system gives messages, 1 to 64
// of A-Z, a-z, 0-9, "_" and "-". A "/" would land the entry on another
// message or emoji, so anything else is refused.
error::AppResult<void> check_reacted_message(std::string_view message);

// The emoji must be usable, the id checked (the command does both first).
// Fails with "not found: friend", the half's opening error or "writing
// reaction".
error::AppResult<void> add_dm_reaction(const p2p::state::AppState& state, std::string_view account,
                                       std::string_view message, std::string_view emoji);
// Takes this device's reaction back; one never added changes nothing.
error::AppResult<void> remove_dm_reaction(const p2p::state::AppState& state, std::string_view account,
                                          std::string_view message, std::string_view emoji);

// Every reaction of both halves (ours first), by message id then emoji.
// A half not here, or one that breaks off, gives what it gave: never fails.
std::vector<core::schema::dto::MessageReactions> list_dm_reactions(const p2p::state::AppState& state,
                                                                   std::string_view account);

// add_dm_reaction, remove_dm_reaction, list_dm_reactions.
void register_dm_reaction_commands(Handlers& handlers);

}  // namespace quor::commands::friends
