// What a frame of an instance's stream changes beyond the cache: servers this
// account was let into or shut out of, the registry, and the events that tell
// the windows. Nothing here fails towards the stream.
#pragma once

#include <string>

#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::core::standard {
struct Frame;
class ServerId;
}  // namespace quor::core::standard

namespace quor::standard::stream {

// Folds one frame of the instance into the cache, then acts on it and tells
// the windows. A frame naming a server that the registry files under another
// instance is dropped first: one instance must not write into another's
// servers.
platform::runtime::Task<void> take(p2p::state::AppState& state, const std::string& instance,
                                   const core::standard::Frame& frame);

// Marks the server as out of reach for this account, tells the windows the
// first time, and lets the instance's stream go when nothing else needs it.
void lost(p2p::state::AppState& state, const std::string& instance, const core::standard::ServerId& server);

// Reads the account's servers of the instance again: those no longer listed
// are lost, the listed ones recorded, cached and shown afresh.
platform::runtime::Task<void> refresh(p2p::state::AppState& state, const std::string& instance);

}  // namespace quor::standard::stream
