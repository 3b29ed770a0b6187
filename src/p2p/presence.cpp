#include "src/p2p/presence.h"

namespace quor::p2p::presence {

bool spawn(platform::shell::Shell&, const P2pNode&, std::string_view, std::vector<core::crypto::PublicKey>) {
  return false;
}

platform::runtime::Task<void> announce_to(state::AppState&, std::string_view) { co_return; }

}  // namespace quor::p2p::presence
