// This account's own card in its card document: every device of the account
// opens the same document from the account's identity seed and writes its own
// copy of the card under its own author.
#pragma once

#include "core/result.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::friends {

// The card document's id, derived from the account's identity seed.
platform::docs::NamespaceId own_card_id(const state::AppState& state);

// The card document, held for writing (taken up on first use). Fails with
// "opening your card".
Result<platform::docs::Doc> open_own_card(const state::AppState& state);

// Writes the card this device shows (profile, effective status, the
// friends-of-friends setting) unless its stored copy says the same. Fails
// with "encoding your card" or "writing your card".
Status write_own_card(const state::AppState& state, const platform::docs::Doc& card);

// Opens and writes the card; a failure is logged, never returned.
platform::runtime::Task<void> publish_card_quietly(state::AppState& state);

}  // namespace quor::p2p::friends
