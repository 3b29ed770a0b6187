// Builds a real application state over a fresh data directory: a new device
// key, master key and records files, as on a first start.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "src/p2p/state/state.h"
#include "tests/support/state/temp_dir.h"

namespace quor::testing {

inline std::shared_ptr<p2p::state::AppState> make_state(const std::filesystem::path& data_dir,
                                                         settings::Settings settings = {}) {
  auto identity = p2p::identity::Identity::load_or_create(data_dir / "identity.key");
  EXPECT_TRUE(identity);
  if (!identity) return nullptr;
  auto state = p2p::state::AppState::create(p2p::P2pNode(*std::move(identity)), data_dir, std::move(settings));
  EXPECT_TRUE(state) << state.error().chain();
  return state ? *state : nullptr;
}

}  // namespace quor::testing
