#include "src/exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness.h"

namespace quor::run {
namespace {

using platform::shell::RunEvent;
using testing::Harness;

class CountingApp : public Application {
 public:
  void leave_call_on_exit() override {
    ++leaves;
    if (leave_hangs) std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  }
  Status stop_node() override {
    ++stops;
    return ok();
  }
  std::atomic<int> leaves{0}, stops{0};
  bool leave_hangs = false;
};

std::shared_ptr<CountingApp> start(Harness& h) {
  auto app = std::make_shared<CountingApp>();
  h.services.start_up = [app](platform::shell::Shell&, StartParams p) {
    app->set_settings(p.settings);
    return Result<std::shared_ptr<Application>>(app);
  };
  EXPECT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  return app;
}

TEST(RunEvents, ExitRequestsWithoutACodeAreRefused) {
  Harness h;
  RunEvent closed_last{.kind = RunEvent::Kind::kExitRequested};
  on_run_event(*h.shell, closed_last);
  EXPECT_TRUE(closed_last.prevent_exit);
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
  ShellSettings s;
  s.layout = "lindove";
  Harness h(s);
  start(h);
  h.shell->advance(std::chrono::seconds(2));
  h.shell->user_closes("friends");
  EXPECT_FALSE(h.shell->window("friends"));
  EXPECT_TRUE(h.shell->exit_requests().empty());  // closing it never quits
  on_second_instance(*h.shell, {"quor"}, "/");
  h.shell->drain();
  EXPECT_TRUE(h.shell->window("friends"));
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
}

TEST(Exit, QuitRunsOnceAndEndsWithCodeZero) {
  Harness h;
  auto app = start(h);
  exit::quit(*h.shell);
  EXPECT_FALSE(h.shell->tray("main"));
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
  auto log_after_first = h.shell->log().size();
  exit::quit(*h.shell);  // nothing, not even hiding again
  EXPECT_EQ(h.shell->log().size(), log_after_first);
  h.shell->drain();
  EXPECT_EQ(h.shell->exit_requests(), std::vector<int>{0});
  EXPECT_EQ(app->leaves, 1);
  EXPECT_EQ(app->stops, 1);
  // The exit event that follows does no second clean-up.
  RunEvent exit_event{.kind = RunEvent::Kind::kExit, .exit_code = 0};
  on_run_event(*h.shell, exit_event);
  EXPECT_EQ(app->leaves, 1);
  EXPECT_EQ(app->stops, 1);
  // Nothing is shown again once quitting has begun.
  show_primary_window(*h.shell);
  RunEvent reopen{.kind = RunEvent::Kind::kReopen};
  on_run_event(*h.shell, reopen);
  EXPECT_FALSE(h.shell->recording_window("main")->visible);
}

TEST(Exit, QuitBeforeTheStateExistsExitsAtOnce) {
  Harness h;
  exit::quit(*h.shell);
  h.shell->drain();
  EXPECT_EQ(h.shell->exit_requests(), std::vector<int>{0});
}

TEST(Exit, ExitWithoutQuitCleansUpItself) {
  Harness h;
  auto app = start(h);
  RunEvent exit_event{.kind = RunEvent::Kind::kExit, .exit_code = 3};
  on_run_event(*h.shell, exit_event);
  EXPECT_EQ(app->leaves, 1);
  EXPECT_EQ(app->stops, 1);
  EXPECT_FALSE(h.shell->tray("main"));
  on_run_event(*h.shell, exit_event);
  EXPECT_EQ(app->stops, 1);
}

TEST(Exit, AStuckCallIsAbandonedAndTheNodeStillStops) {
  Harness h;
  auto app = start(h);
  app->leave_hangs = true;
  auto started = std::chrono::steady_clock::now();
  RunEvent exit_event{.kind = RunEvent::Kind::kExit};
  on_run_event(*h.shell, exit_event);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(app->stops, 1);
  EXPECT_GE(took, exit::kLeaveCallLimit);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the abandoned leave finish
}

}  // namespace
}  // namespace quor::run
