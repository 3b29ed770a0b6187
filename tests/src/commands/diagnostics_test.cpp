#include "src/commands/diagnostics.h"

#include <gtest/gtest.h>

#include "formats/update.h"
#include "src/logging.h"
#include "src/settings.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::diagnostics {
namespace {

class Diagnostics : public testing::CommandTest {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  void start_logging() {
    auto running = logging::start(dir.path(), false);
    ASSERT_TRUE(running) << running.error().chain();
    log = std::make_shared<logging::Logging>(std::move(*running));
    shell->state().manage(log);
  }
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<logging::Logging> log;
};

TEST_F(Diagnostics, WithoutLoggingTheLogCommandsAnswerEmpty) {
  EXPECT_EQ(call("read_log_tail"), R"("")");
  EXPECT_EQ(call("log_status"), "null");
  EXPECT_EQ(call("open_log_folder"), "rejected: logging is not running");
  // Only the setting changes.
  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  EXPECT_TRUE(settings::Settings::load(dir.path()).trace_logging);
}

TEST_F(Diagnostics, TheLogIsReadSwitchedAndShown) {
  start_logging();
  std::string status = call("log_status");
  EXPECT_TRUE(status.starts_with(R"({"detailed":false,"path":")" + log->path().string() + R"(","directory":")" +
                                 log->directory().string() + R"(","sizeBytes":)"))
      << status;

  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  EXPECT_TRUE(call("log_status").starts_with(R"({"detailed":true,)"));
  // The same value again still answers and logs the change.
  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  std::string tail = call("read_log_tail");
  EXPECT_TRUE(tail.starts_with("\"")) << tail;
  EXPECT_NE(tail.find("log level changed"), std::string::npos) << tail;

  EXPECT_EQ(call("open_log_folder"), "null");
  EXPECT_EQ(shell->log().back(), "open_path " + log->directory().string());
}

TEST_F(Diagnostics, PlatformAndMediaSupport) {
  EXPECT_EQ(call("platform"), "\"" + std::string(updates::kPlatformKey) + "\"");
  EXPECT_EQ(call("media_support"), R"({"canPlayVideo":true,"canShowCamera":true,"missing":[]})");
}

TEST_F(Diagnostics, LaunchAtLoginReadsTheShell) {
  EXPECT_FALSE(launch_on_login_enabled(*shell));
  ASSERT_TRUE(shell->set_autostart(true));
  EXPECT_TRUE(launch_on_login_enabled(*shell));
}

}  // namespace
}  // namespace quor::commands::diagnostics
