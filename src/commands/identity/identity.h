// The page's identity commands: who this device and its account are, the
// recovery phrase, the switch to another account, and the profile and status
// the user shows to others.
#pragma once

#include <string>
#include <utility>

#include "core/master.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::commands {
class Handlers;
}

namespace quor::commands::identity {

using platform::runtime::Task;

// Held while one account switch runs, so a second one (another create or
// import, a pairing, a restore) waits for it instead of interleaving with it.
class SwitchGuard {
 public:
  SwitchGuard(SwitchGuard&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  SwitchGuard& operator=(SwitchGuard&&) = delete;
  ~SwitchGuard();

 private:
  friend Task<SwitchGuard> hold_account_switch();
  SwitchGuard() : held_(true) {}
  bool held_;
};

// Waits until no other switch runs, then holds the switch.
Task<SwitchGuard> hold_account_switch();

// Puts `key` in force on this device. With `carry_over` the servers this
// device alone owns for the old account move to the new one under handovers
// signed by the old key; without it every server is left and every friend
// forgotten. Only storing the key can fail the switch, and then nothing has
// been left. Answers the new account id.
Task<error::AppResult<std::string>> adopt_master_key(platform::shell::Shell& app, p2p::state::AppState& state,
                                                     core::master::MasterKey key, bool carry_over,
                                                     const SwitchGuard& held);

// The JSON answer of get_identity; every key is written, absent ones as null.
std::string identity_view(p2p::state::AppState& state);

void register_commands(Handlers& handlers);

}  // namespace quor::commands::identity
