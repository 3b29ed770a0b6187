// Keys of private channels handed out by the devices of accounts that run a
// Standard server: every member given each key this device holds and they
// lack, and after somebody leaves, a new key for every private channel.
#pragma once

#include <memory>

#include "platform/runtime/task.h"
#include "src/standard/failure.h"
#include "src/standard/registry.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::seal {

// Gives every member the keys of the server's private channels that this
// device holds and the instance lists no copy of for them (every epoch when
// the channel shares its history, else the current one). Fails only when
// what it must read cannot be read; a refused hand-out is logged and the
// next channel goes on.
platform::runtime::Task<client::Outcome<void>> repair(p2p::state::AppState& state, ServerRecord server);

// Gives every private channel a new key of the next epoch, sealed to every
// member, and uses it here at once. A rotation another device made first
// (409) is left to stand.
platform::runtime::Task<client::Outcome<void>> rotate(p2p::state::AppState& state, ServerRecord server);

}  // namespace quor::standard::seal

namespace quor::standard::stream {

enum class KeyWork { kHandOut, kRotate };

// Starts repair() or rotate() for the server, one at a time under the keys
// lock, when this account runs the server; nobody waits for it.
void keys_in_background(const platform::runtime::Executor& executor, const std::shared_ptr<p2p::state::AppState>& state,
                        ServerRecord server, KeyWork work);

}  // namespace quor::standard::stream
