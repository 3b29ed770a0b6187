// Signing in where the desktop's Secret Service never answers, or asks for a
// password through a prompt nobody sees: the sign-in still finishes, the
// session is kept in memory for the run, and one log line says so.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/standard/secret_service.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::client {
namespace {

using quor::testing::standard::FakeInstance;
using quor::testing::standard::SecretServiceDouble;
using quor::testing::standard::SecretServiceFault;

constexpr char kNotRemembered[] = "Standard sessions will not be remembered across runs";

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StandardKeyring, SignInFinishesAndSessionsLiveInMemoryWhenTheSecretServiceHangs) {
  struct Case {
    const char* name;
    SecretServiceFault fault;
    const char* reached;  // the call that shows how far the service was asked
  };
  // Silent first: once a connection to the service succeeds, libsecret keeps
  // it for the process.
  const Case cases[] = {
      {"never answers", SecretServiceFault::kSilent, "org.freedesktop.DBus.Properties.GetAll"},
      {"prompts nobody", SecretServiceFault::kPromptNobodyAnswers, "org.freedesktop.Secret.Prompt.Dismiss"},
  };
  std::string why;
  auto service = SecretServiceDouble::start(cases[0].fault, &why);
  ASSERT_TRUE(service) << why;
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  auto first = FakeInstance::start(runtime.executor());
  auto second = FakeInstance::start(runtime.executor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->set_fault(c.fault);
    quor::testing::TempDir dir, log_dir;
    auto logs = logging::start(log_dir.path(), false);
    ASSERT_TRUE(logs);
    auto state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    state->standard().use_http(std::make_unique<platform::http::Client>(
        platform::http::ClientOptions{.user_agent = "Quor/0.0.72", .timeout = std::chrono::milliseconds(5000)}));
    const std::size_t issued = first->sessions_issued();

    auto token = runtime.block_on(sign_in(*state, first->url(), std::nullopt));
    ASSERT_TRUE(token);
    // Kept for the run: the second sign-in asks the instance nothing.
    auto again = runtime.block_on(sign_in(*state, first->url(), std::nullopt));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *token);
    EXPECT_EQ(first->sessions_issued(), issued + 1);
    ASSERT_TRUE(runtime.block_on(sign_in(*state, second->url(), std::nullopt)));
    EXPECT_FALSE(state->standard().registry().sessions_last());

    const std::string text = *logs->tail(1 << 20);
    EXPECT_EQ(occurrences(text, kNotRemembered), 1u) << text;
    const auto calls = service->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.reached), calls.end());
  }
}

}  // namespace
}  // namespace quor::standard::client
