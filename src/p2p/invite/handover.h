// Servers carried to another device of the same account: packed on the
// device that has them (a pairing answer, a backup) and taken up on the one
// that receives them.
#pragma once

#include <cstddef>
#include <vector>

#include "formats/pairing.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::invite {

// One handover per server record that can be packed, in stored order; a
// server whose ticket cannot be made is left out with a warning. Never fails.
std::vector<ServerHandover> servers_for_handover(const state::AppState& state);

// Takes up each server this device does not know yet: imports its document,
// records it with its name and owner and starts its synchronisation. A
// server that cannot be taken up is left out with a warning. Answers how
// many were taken up.
platform::runtime::Task<std::size_t> adopt_servers(platform::shell::Shell& app, state::AppState& state,
                                                   std::vector<ServerHandover> servers);

}  // namespace quor::p2p::invite
