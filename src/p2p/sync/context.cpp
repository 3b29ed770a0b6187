/*
 * Builds a Context from the state registered with the shell, and reaches the node through it.
 */
#include "src/p2p/sync/context.h"

#include "platform/shell/shell.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::sync {

std::optional<Context> Context::of(platform::shell::Shell& app, platform::runtime::Executor executor) {
  auto state = app.state().get<state::AppState>();
  if (!state) return std::nullopt;
  // Neighbours and standings come from their default member initializers.
  return Context{app.shared_from_this(), std::move(state), std::move(executor), {}};
}

const P2pNode& Context::node() const { return state->node(); }

}  // namespace quor::p2p::sync
