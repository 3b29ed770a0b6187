/*
 * Drives the run-event handler, the second-launch handler and exit::quit on a recording shell, and
 * checks what is shown again and what is cleaned up. Most tests begin with start, which runs the
 * whole setup, and the exit tests then use join_call so that there is a call to leave. Quitting
 * and a bare exit event both lead to a clean-up that ends the call, clears the voice label and
 * closes the node's endpoint. Joining a call again afterwards shows whether that clean-up ran a
 * second time.
 */
#include "src/exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "harness.h"
#include "src/p2p/voice/voice.h"

namespace quor::run {
namespace {

using platform::shell::RunEvent;
using testing::Harness;

// ASSERT needs a function that returns void, so a failed setup is only recorded here and the state
// returned may then be null. The drain runs what setup queued before the test goes on.
std::shared_ptr<AppState> start(Harness& h) {
  EXPECT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  return h.state;
}

// In a call, so the exit has one to leave.
void join_call(AppState& state) {
  // The call and its label are held separately, and an exit has to clear both.
  state.voice().set_call("home-ns", {"lobby"});
  state.set_voice_label(std::pair<std::string, std::string>{"Home", "Lobby"});
}

bool in_call(const AppState& state) { return state.voice().current().channel_id.has_value(); }

TEST(RunEvents, ExitRequestsWithoutACodeAreRefused) {
  Harness h;
  RunEvent closed_last{.kind = RunEvent::Kind::kExitRequested};
  on_run_event(*h.shell, closed_last);
  EXPECT_TRUE(closed_last.prevent_exit);
  // It is the presence of a code that counts, not its value: even 0 marks an exit that was asked
  // for and is let through.
  RunEvent asked{.kind = RunEvent::Kind::kExitRequested, .exit_code = 0};
  on_run_event(*h.shell, asked);
  EXPECT_FALSE(asked.prevent_exit);
}

TEST(RunEvents, ReopenShowsThePrimaryWindowOnlyWhenNoneIsVisible) {
  Harness h;
  start(h);
  auto main = h.shell->recording_window("main");
  (void)main->hide();
  RunEvent visible{.kind = RunEvent::Kind::kReopen, .has_visible_windows = true};
  on_run_event(*h.shell, visible);
  EXPECT_FALSE(main->visible);
  RunEvent none{.kind = RunEvent::Kind::kReopen, .has_visible_windows = false};
  on_run_event(*h.shell, none);
  EXPECT_TRUE(main->visible);
}

TEST(RunEvents, FriendsFirstReopenBuildsANewFriendsWindow) {
  settings::Settings s;
  s.layout = settings::Layout::kLindove;
  Harness h(s);
  start(h);
  h.shell->advance(std::chrono::seconds(2));
  h.shell->user_closes("friends");
  EXPECT_FALSE(h.shell->window("friends"));
  EXPECT_TRUE(h.shell->exit_requests().empty());  // closing it never quits
  on_second_instance(*h.shell, {"quor"}, "/");
  h.shell->drain();
  EXPECT_TRUE(h.shell->window("friends"));
  // In this layout the way back leads to the friends window, so main stays hidden.
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
}

// Every way back after the user closed the main window (it is only hidden),
// and after its page destroyed it (it is built again).
TEST(RunEvents, TheMainWindowComesBackAfterItCloses) {
  using platform::shell::TrayIconEvent;
  struct Way {
    const char* name;
    std::function<void(Harness&)> take;
  };
  const Way ways[] = {
      {"tray click",
       [](Harness& h) {
         h.shell->recording_tray("main")->options().on_icon_event(
             {TrayIconEvent::Kind::kClick, platform::shell::MouseButton::kLeft,
              platform::shell::ButtonState::kReleased});
       }},
      {"second launch", [](Harness& h) { on_second_instance(*h.shell, {"quor"}, "/"); }},
      {"reopen",
       [](Harness& h) {
         RunEvent reopen{.kind = RunEvent::Kind::kReopen, .has_visible_windows = false};
         on_run_event(*h.shell, reopen);
       }},
  };
  Harness h;
  start(h);
  for (const auto& way : ways) {
    h.shell->user_closes("main");
    // Kept across the way back, so the comparison below can tell the same window from a new one
    // with the same label.
    auto main = h.shell->recording_window("main");
    ASSERT_TRUE(main) << way.name;
    EXPECT_FALSE(main->visible) << way.name;
    way.take(h);
    h.shell->drain();
    EXPECT_TRUE(main->visible) << way.name;
    EXPECT_EQ(h.shell->recording_window("main"), main) << way.name << ": the same page, not a new one";
  }
  EXPECT_TRUE(h.shell->exit_requests().empty());

  // Unlike user_closes, which only hides main, destroy removes the window. The second launch must
  // build another, which is why it is looked up again by its label.
  ASSERT_TRUE(h.shell->window("main")->destroy());
  on_second_instance(*h.shell, {"quor"}, "/");
  h.shell->drain();
  auto rebuilt = h.shell->recording_window("main");
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->visible);
}

TEST(Exit, QuitRunsOnceAndEndsWithCodeZero) {
  Harness h;
  auto state = start(h);
  join_call(*state);
  exit::quit(*h.shell);
  // What the user sees goes at once, before the drain. The exit request, the call and the endpoint
  // are checked after it.
  EXPECT_FALSE(h.shell->tray("main"));
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
  auto log_after_first = h.shell->log().size();
  exit::quit(*h.shell);  // nothing, not even hiding again
  EXPECT_EQ(h.shell->log().size(), log_after_first);
  h.shell->drain();
  EXPECT_EQ(h.shell->exit_requests(), std::vector<int>{0});
  EXPECT_FALSE(in_call(*state));
  EXPECT_FALSE(state->voice_label());
  EXPECT_TRUE(state->node().endpoint().is_closed());
  // The exit event that follows does no second clean-up.
  join_call(*state);
  RunEvent exit_event{.kind = RunEvent::Kind::kExit, .exit_code = 0};
  on_run_event(*h.shell, exit_event);
  // The label set by the second join_call is still there, so the event cleaned up nothing.
  EXPECT_TRUE(state->voice_label());
  // Nothing is shown again once quitting has begun.
  show_primary_window(*h.shell);
  RunEvent reopen{.kind = RunEvent::Kind::kReopen};
  on_run_event(*h.shell, reopen);
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
}

TEST(Exit, QuitBeforeTheStateExistsExitsAtOnce) {
  Harness h;
  // No setup has run, so there is no state to clean up and the request with code 0 is all that
  // remains.
  exit::quit(*h.shell);
  h.shell->drain();
  EXPECT_EQ(h.shell->exit_requests(), std::vector<int>{0});
}

TEST(Exit, ExitWithoutQuitCleansUpItself) {
  Harness h;
  auto state = start(h);
  join_call(*state);
  RunEvent exit_event{.kind = RunEvent::Kind::kExit, .exit_code = 3};
  // Here quit was never called, so the handler does the clean-up itself. There is no drain before
  // the checks: it must be finished when the handler returns.
  on_run_event(*h.shell, exit_event);
  EXPECT_FALSE(in_call(*state));
  EXPECT_FALSE(state->voice_label());
  EXPECT_TRUE(state->node().endpoint().is_closed());
  EXPECT_FALSE(h.shell->tray("main"));
  join_call(*state);
  on_run_event(*h.shell, exit_event);
  EXPECT_TRUE(state->voice_label());  // the second exit event does nothing
}

}  // namespace
}  // namespace quor::run
