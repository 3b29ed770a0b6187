// A new name reaches every instance this account is known to, whatever one
// of them says.
#include "src/standard/profile.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard {
namespace {

using quor::testing::standard::FakeInstance;

// The two instances are known in different ways, one through a server and the other only through a
// friend, and both have to be told.
TEST(StandardProfile, EveryInstanceIsToldOneAfterTheOtherAndARefusalStopsNone) {
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  auto state = quor::testing::make_state(dir.path());
  ASSERT_TRUE(state);
  auto refusing = FakeInstance::start(runtime.executor());
  auto taking = FakeInstance::start(runtime.executor());
  refusing->fault("/v1/me", {.status = 403, .body = R"({"error":"names are frozen"})"});
  const auto server = refusing->add_server(state->account_id(), "Home");
  state->standard().registry().add_server(server.id, refusing->url());
  state->standard().registry().add_friend("a-friend", taking->url());
  // The name is stored in the state first, because profile_changed is given nothing but the state
  // and reads the name from there.
  ASSERT_TRUE(state->set_profile_text("ada", std::nullopt));

  runtime.block_on(profile_changed(*state));
  // The refused request is made once and not repeated.
  EXPECT_EQ(refusing->count("PUT", "/v1/me"), 1u);
  EXPECT_EQ(taking->profile(state->account_id()), (core::standard::Profile{"ada", std::nullopt}));
  for (const auto& r : taking->requests()) {
    if (r.target == "/v1/me") {
      // A full name that is not set is sent as an explicit null and not left out.
      EXPECT_EQ(r.body, R"({"username":"ada","fullName":null})");
    }
  }
}

}  // namespace
}  // namespace quor::standard
