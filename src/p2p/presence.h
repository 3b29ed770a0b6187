// Presence in a server, as server sync uses it: the task that meets the
// server's devices on its presence topic, and this device's announcement.
// Presence over the topic lands with friends and profiles; until then no
// task is started and nothing is announced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::presence {

// True when the server's presence task was claimed and started now.
bool spawn(platform::shell::Shell& app, const P2pNode& node, std::string_view ns,
           std::vector<core::crypto::PublicKey> peers);
platform::runtime::Task<void> announce_to(state::AppState& state, std::string_view ns);

}  // namespace quor::p2p::presence
