// Two people's copies of the real application on one display, each with its
// own home, XDG folders and session bus, meeting through a relay and a
// registry on loopback: nothing leaves the machine. One scenario walks what a
// user does, in order; each step is added as the pieces it needs exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/runtime.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/shell/display.h"
#include "tests/support/shell/running_app.h"

namespace quor::testing::shell {
namespace {

namespace json = formats::json;
using namespace std::chrono_literals;

// A machine without an X server or a driver skips the run, except in CI,
// where that would hide the one test that proves the product works.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    session_ = DisplaySession::start(&why);
    if (!session_) {
      if (in_ci()) FAIL() << "no X server for the end-to-end run: " << why;
      GTEST_SKIP() << "no X server for the end-to-end run: " << why;
    }
    if (!Child::start({"WebKitWebDriver", "--version"}, session_->home() / "driver-version.log")) {
      if (in_ci()) FAIL() << "WebKitWebDriver is not installed";
      GTEST_SKIP() << "WebKitWebDriver is not installed";
    }
    ASSERT_TRUE(std::filesystem::exists(quor_binary())) << quor_binary() << " is not built";

    relay_ = start_plain_relay(rt_.executor());
    registry_ = LocalRegistry::start(rt_.executor());
    const RunningApp::Services services{.relay_url = relay_->url, .registry_url = registry_->url()};
    auto a = RunningApp::start("A", session_->home() / "a", services);
    ASSERT_TRUE(a) << a.error().message();
    a_ = std::move(*a);
    auto b = RunningApp::start("B", session_->home() / "b", services);
    ASSERT_TRUE(b) << b.error().message() << "\n" << a_->log_tail();
    b_ = std::move(*b);
    for (RunningApp* app : {a_.get(), b_.get()}) {
      auto reached = reaches_relay(*app);
      ASSERT_TRUE(reached) << reached.error().message() << "\n" << logs();
    }
  }

  void TearDown() override {
    // The applications go before the services they use.
    b_.reset();
    a_.reset();
  }

  // Whether the copy is connected to the run's relay, as its own health check
  // says: the relay setting reached the node.
  Status reaches_relay(RunningApp& app) {
    const auto until = std::chrono::steady_clock::now() + 2min;
    for (;;) {
      auto health = QUOR_TRY(app.invoke("health_check", json::Value::Object{}));
      const json::Value* connected = health.find("relayConnected");
      const json::Value* url = health.find("relayUrl");
      if (connected && connected->kind() == json::Kind::boolean && connected->as_bool() && url &&
          url->kind() == json::Kind::string && url->as_string().starts_with(relay_->url))
        return ok();
      if (std::chrono::steady_clock::now() >= until)
        return fail(app.name() + " did not reach the relay " + relay_->url + ": " + json::to_text(health));
      std::this_thread::sleep_for(200ms);
    }
  }

  // Both applications' recent log lines, for a failure's message.
  std::string logs() const { return (a_ ? a_->log_tail() : "") + (b_ ? b_->log_tail() : ""); }

  platform::runtime::Runtime rt_{platform::runtime::RuntimeOptions{.worker_threads = 2}};
  std::optional<DisplaySession> session_;
  std::unique_ptr<LocalRelay> relay_;
  std::unique_ptr<LocalRegistry> registry_;
  std::unique_ptr<RunningApp> a_;
  std::unique_ptr<RunningApp> b_;
};

// A field of a command's answer as text; empty when absent.
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->kind() == json::Kind::string ? f->as_string() : std::string();
}

// The same steps as a user's, through the object the page calls native code
// with: the native side of every step, before the views for it exist.
TEST_F(EndToEnd, NativeRoadThroughTheBridge) {
  // 2. A creates a server, and lists it.
  auto server = a_->invoke("create_server", json::Value::Object{{"name", "Harbour"}});
  ASSERT_TRUE(server) << server.error().message() << "\n" << logs();
  const std::string ns = field(*server, "namespaceId");
  ASSERT_FALSE(ns.empty()) << json::to_text(*server);
  EXPECT_EQ(field(*server, "name"), "Harbour");
  auto listed = a_->invoke("list_servers", json::Value::Object{});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_NE(json::to_text(*listed).find(ns), std::string::npos) << json::to_text(*listed);

  // 3. A makes an invite for a member, without asking first.
  auto invite = a_->invoke("create_invite", json::Value::Object{{"namespaceId", ns},
                                                                {"role", "member"},
                                                                {"askFirst", false},
                                                                {"expiresInMinutes", nullptr},
                                                                {"maxUses", nullptr}});
  ASSERT_TRUE(invite) << invite.error().message() << "\n" << logs();
  const std::string ticket = field(*invite, "ticket");
  ASSERT_FALSE(ticket.empty()) << json::to_text(*invite);

  // 4. B joins with it: waits for join_server.
  GTEST_SKIP() << "the road stops before step 4: B cannot join yet (join_server)";
}

}  // namespace
}  // namespace quor::testing::shell
