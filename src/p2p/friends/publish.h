// Publishing to friends: this device's copies of the servers the account
// offers its friends and of its friend links, brought in line with the state.
// `publish_quietly` (friends.h) is the entry point every trigger calls.
#pragma once

#include "core/result.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::friends {

// One run: the card, then the servers, then the links. The first failure
// ends it.
platform::runtime::Task<Status> publish(state::AppState& state);

// Writes an entry for each server shared with friends, not gated and with
// metadata, unless a copy by any device of the account already matches it;
// withdraws this device's copies of the others.
platform::runtime::Task<Status> publish_servers(state::AppState& state, const platform::docs::Doc& card);

// Writes a link for each friend unless a copy already matches it; withdraws
// this device's links to accounts no longer friends.
platform::runtime::Task<Status> publish_friend_links(state::AppState& state, const platform::docs::Doc& card);

}  // namespace quor::p2p::friends
