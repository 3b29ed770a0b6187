// The start every application-level benchmark shares: a node in a scratch
// folder and the application state over it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/runtime/runtime.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::bench {

struct NodeAndState {
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
};

// Says on stderr what failed and gives nothing, so a benchmark can stop.
inline std::optional<NodeAndState> start_node_and_state(platform::runtime::Runtime& rt,
                                                        const std::filesystem::path& dir) {
  auto node = rt.block_on(p2p::P2pNode::start(rt.executor(), dir, std::nullopt, std::nullopt));
  if (!node) return std::fprintf(stderr, "the node did not start: %s\n", node.error().message().c_str()), std::nullopt;
  auto created = p2p::state::AppState::create(*node, dir, {});
  if (!created) return std::fprintf(stderr, "no application state\n"), std::nullopt;
  return NodeAndState{std::move(*node), std::move(*created)};
}

}  // namespace quor::bench
