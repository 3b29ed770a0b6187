// Moving this device's own history out of the server document: servers older
// than conversations kept messages, reactions and deletions in the server
// document. Each device copies the entries it wrote into the conversation and
// deletes them from the server document only once the conversation has
// synced with some peer, so the copies exist elsewhere first. Copying is
// idempotent: an interrupted move simply runs again.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::content {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// The part of a content key that says what kind of history it is: "msg/",
// "react/", "del/", or "channel/{channel}/msg/" for the older layout.
std::string clearing_prefix(std::string_view key);

// One copy pass: copies this device's content entries of the server document
// that the conversation lacks (under this device's author, same key, hash and
// size, stamped now) and answers the prefixes met, in byte order.
Result<std::set<std::string>> copy_own(state::AppState& state, const NamespaceId& server);

// Deletes this device's entries under each prefix from the server document;
// stops at the first failure (logged).
void clear_own(state::AppState& state, const NamespaceId& server, const std::set<std::string>& prefixes);

// The whole move: a pass, a wait for `synced` (a round of the conversation
// with some peer; one given earlier counts), a second pass, the clearing.
Task<void> migrate(std::shared_ptr<state::AppState> state, std::shared_ptr<platform::runtime::Notify> synced,
                   NamespaceId server);

}  // namespace quor::p2p::content
