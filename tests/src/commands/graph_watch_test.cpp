/*
 * Checks how changes of the connection graph reach the windows that read it, first on the bare
 * watch and then through the command. A read records which graph a window holds, and its result
 * tells the caller whether a beat has to be started. A beat compares the present graph with what
 * each window holds, names the windows to send it to, and says when it is done. The watch tests
 * pass in their own times, so they need no waiting; the push tests run on real timers and read the
 * events recorded by the shell.
 */
#include "src/commands/graph_watch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/docs/keys.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::diagnostics {
namespace {

using Clock = GraphWatch::Clock;
using Strings = std::vector<std::string>;

TEST(GraphWatchTest, AChangeGoesOnceToEachKeptWindowThatHoldsAnotherGraph) {
  GraphWatch watch;
  const auto t = Clock::now();
  EXPECT_TRUE(watch.read("main", "A", t));
  EXPECT_FALSE(watch.read("friends", "B", t));  // one beat serves both

  auto beat = watch.beat("B", false, t + kGraphBeat);
  // The window friends read B itself, so only main, which still holds A, is behind.
  EXPECT_EQ(beat.send_to, Strings{"main"});
  EXPECT_FALSE(beat.done);
  EXPECT_EQ(watch.beat("B", false, t + 2 * kGraphBeat).send_to, Strings{});
  // Both windows hold B by now, main because the beat before sent it. They come out in name order,
  // not in the order they first read.
  EXPECT_EQ(watch.beat("C", false, t + 3 * kGraphBeat).send_to, (Strings{"friends", "main"}));
  EXPECT_EQ(watch.beat("C", false, t + 4 * kGraphBeat).send_to, Strings{});
}

TEST(GraphWatchTest, AWindowNotReadingAgainIsForgottenAndTheBeatEndsWithTheLast) {
  GraphWatch watch;
  const auto t = Clock::now();
  ASSERT_TRUE(watch.read("main", "A", t));
  ASSERT_FALSE(watch.read("friends", "A", t + kGraphKept / 2));

  // The window main last read at t, so its age is exactly kGraphKept and it is dropped; friends is
  // half that old and stays.
  auto beat = watch.beat("B", false, t + kGraphKept);
  EXPECT_EQ(beat.send_to, Strings{"friends"});
  EXPECT_FALSE(beat.done);
  // Now friends has reached the limit too. Being sent B did not renew it: only a read keeps a
  // window.
  beat = watch.beat("C", false, t + kGraphKept / 2 + kGraphKept);
  EXPECT_EQ(beat.send_to, Strings{});
  EXPECT_TRUE(beat.done);
  // The next read starts a beat again.
  EXPECT_TRUE(watch.read("main", "C", t + 2 * kGraphKept));
}

TEST(GraphWatchTest, AFailureIsSentOnceAndLeavesThePagesToReadForThemselves) {
  GraphWatch watch;
  const auto t = Clock::now();
  ASSERT_TRUE(watch.read("main", "A", t));
  // A failure ends the beat at once, although main read just one beat ago and would otherwise be
  // kept.
  auto beat = watch.beat("failed", true, t + kGraphBeat);
  EXPECT_EQ(beat.send_to, Strings{"main"});
  EXPECT_TRUE(beat.done);
  EXPECT_EQ(watch.beat("failed", true, t + 2 * kGraphBeat).send_to, Strings{});
  // The failure dropped the window, so even a read of the same graph A has to start a new beat.
  EXPECT_TRUE(watch.read("main", "A", t + 3 * kGraphBeat));
}

// Through the command, on the application's run time and a recording shell.
class GraphPushTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    // The state lives in the fixture's folder, which lets a test spoil servers.json on disk behind
    // its back.
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  // The events the main window was sent.
  Strings pushed() const {
    Strings out;
    for (const auto& [name, payload] : shell->emitted())
      if (name == std::string("main:") + kGraphChanged) out.push_back(payload);
    return out;
  }
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(GraphPushTest, AWindowThatReadTheGraphIsSentItsChangesAndTheFailureToReadIt) {
  const std::string ns = platform::docs::NamespaceSecret::generate().id().to_string();
  p2p::state::ServerRecord record;
  record.namespace_id = ns;
  ASSERT_TRUE(state->write_servers({record}));
  // This read registers the main window and starts the beat; without it no event would be sent.
  const std::string first = call("connection_graph");
  ASSERT_TRUE(first.starts_with(R"({"nodeId":)")) << first;

  state->add_namespace_peer(ns, "peer-1");
  const std::string event = std::string("main:") + kGraphChanged;
  const auto within = 5 * kGraphBeat;  // generous: a beat is a timer, a loaded machine runs it late
  ASSERT_TRUE(shell->wait_emitted(event, 1, within));
  const std::string now = pushed().at(0);
  EXPECT_TRUE(now.starts_with(R"({"graph":{"nodeId":)")) << now;
  EXPECT_NE(now.find(R"("nodeId":"peer-1","kind":"idle")"), std::string::npos) << now;
  // The push has to match what a fresh read returns, wrapped as a payload, so a page can treat
  // both alike.
  EXPECT_EQ(now, graph_payload(call("connection_graph")));

  // A folder in place of the file makes the next reading of the server list fail.
  std::filesystem::remove(dir.path() / "servers.json");
  std::filesystem::create_directory(dir.path() / "servers.json");
  ASSERT_TRUE(shell->wait_emitted(event, 2, within));
  // The failure travels under the same event name as a change, told apart by its error key.
  EXPECT_EQ(pushed().at(1), R"({"error":"reading servers.json"})");
  EXPECT_EQ(pushed().size(), 2u);
}

}  // namespace
}  // namespace quor::commands::diagnostics
