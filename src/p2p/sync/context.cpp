#include "src/p2p/sync/context.h"

#include "src/p2p/state.h"

namespace quor::p2p::sync {

const P2pNode& Context::node() const { return state->node(); }

}  // namespace quor::p2p::sync
