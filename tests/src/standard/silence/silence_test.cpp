// The one request that waits out the real time limit: an instance that
// accepts the connection and never answers.
#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/standard/send.h"
#include "src/standard/standard.h"
#include "tests/support/http/server.h"

namespace quor::standard::client {
namespace {

TEST(StandardSilence, AnInstanceSilentForTwentySecondsTookTooLong) {
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  // The application's own client options: nothing shortened.
  platform::http::Client http({.user_agent = kUserAgent});
  auto silent = quor::testing::http::Server::start(
      runtime.executor(), [](const quor::testing::http::Request&) { return quor::testing::http::Answer{.hang = true}; });
  const auto start = std::chrono::steady_clock::now();
  auto answer = runtime.block_on(send<Nothing>(http, {.method = "GET", .instance = silent->url(), .path = "/v1/me"}));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  EXPECT_EQ(std::get<Failure::Unreachable>(answer.error().value()).reason, "it took too long to answer");
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_LT(waited, std::chrono::seconds(25));
}

}  // namespace
}  // namespace quor::standard::client
