// Direct-message conversations: two documents per pair of accounts, called
// halves; each account writes only its own and both read both.
#pragma once

#include <string_view>
#include <vector>

#include "platform/docs/keys.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::dm {

// Our half's id, then the friend's half when their record names one that
// reads as a namespace id. Never empty.
std::vector<platform::docs::NamespaceId> both_halves(const state::AppState& state, std::string_view account);

}  // namespace quor::p2p::dm
