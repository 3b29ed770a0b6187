// Command tests against a real node on loopback, with its application state
// held by the recording shell as the running application holds it.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/call.h"

namespace quor::commands::testing {

class NodeCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    auto node = rt.block_on(p2p::P2pNode::start(rt.executor(), dir.path(), std::nullopt, std::nullopt));
    ASSERT_TRUE(node) << node.error().message();
    node_ = *node;
    auto created = p2p::state::AppState::create(*node, dir.path(), {});
    ASSERT_TRUE(created) << created.error().chain();
    state = *created;
    shell->state().manage(state);
  }
  void TearDown() override {
    CommandTest::TearDown();
    if (node_.endpoint().valid()) {
      EXPECT_TRUE(rt.block_on(node_.shutdown()));
    }
    // Detached tasks a command started (a conversation's sync, a retry) hold
    // the state too: they end first, so the last of it goes here and not
    // in a task frame the run time destroys on its way down.
    rt.shutdown();
    // The shell holds the state and so the node: both go before the run time.
    shell.reset();
    state.reset();
  }

  platform::runtime::Runtime rt{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  p2p::P2pNode node_;
  std::shared_ptr<p2p::state::AppState> state;
};

}  // namespace quor::commands::testing
