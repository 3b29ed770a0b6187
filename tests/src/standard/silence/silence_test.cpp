// What waits out the real time limits: an instance that accepts a request
// and never answers, a stream that goes silent, and a media node whose UDP
// port swallows everything.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/udp.hpp>

#include "core/crypto.h"
#include "core/public_key.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "platform/shell/recording.h"
#include "src/standard/call_join.h"
#include "src/standard/client.h"
#include "src/standard/send.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/http/server.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::client {
namespace {

TEST(StandardSilence, AnInstanceSilentForTwentySecondsTookTooLong) {
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  // The application's own client options: nothing shortened.
  platform::http::Client http({.user_agent = kUserAgent});
  // The handler sets `hang` on every answer, so the connection is accepted and the reply never
  // comes. Only the client's own limit can end the wait in `block_on` below.
  auto silent = quor::testing::http::Server::start(
      runtime.executor(), [](const quor::testing::http::Request&) { return quor::testing::http::Answer{.hang = true}; });
  const auto start = std::chrono::steady_clock::now();
  auto answer = runtime.block_on(send<Nothing>(http, {.method = "GET", .instance = silent->url(), .path = "/v1/me"}));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer);
  // `std::get` throws when the failure holds another alternative, so this line checks the kind of
  // failure as well as its wording.
  EXPECT_EQ(std::get<Failure::Unreachable>(answer.error().value()).reason, "it took too long to answer");
  // The lower bound shows that the limit is not cut short. The five seconds above it leave room
  // for connecting and for a slow machine.
  EXPECT_GE(waited, std::chrono::seconds(20));
  EXPECT_LT(waited, std::chrono::seconds(25));
}

TEST(StandardSilence, ASilentStreamIsDroppedWithinSixtyToEightyFiveSeconds) {
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  auto state = quor::testing::make_state(dir.path());
  ASSERT_TRUE(state);
  auto fake = quor::testing::standard::FakeInstance::start(runtime.executor());
  state->standard().registry().add_friend("friend-account", fake->url());
  // The fault is set before the task starts, so the very first connection is already a silent one.
  fake->set_stream_fault(quor::testing::standard::StreamFault::kSilent);
  stream::ensure(runtime.executor(), state, fake->url());
  // Collects when each stream request arrived. The exact comparison also catches the second
  // request: a silent stream delivers no event, so there is nothing to resume from and the target
  // carries no `since`.
  const auto opened = [&] {
    std::vector<std::chrono::steady_clock::time_point> at;
    for (const auto& logged : fake->requests()) {
      if (logged.target == "/v1/stream") at.push_back(logged.at);
    }
    return at;
  };
  // Up to 1000 polls of 100 ms give 100 s, enough for the longest allowed silence of 85 s plus the
  // pause before reopening. The loop ends as soon as a second request is logged.
  for (int i = 0; i < 1000 && opened().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto at = opened();
  ASSERT_GE(at.size(), 2u);
  // Dropped, then opened again after the first pause.
  const auto dropped_after = at[1] - at[0] - stream::kFirstPause;
  // The gap between two openings includes the pause, so it is taken off first: openings 71 s apart
  // with a pause of 1 s mean a drop after 70 s.
  EXPECT_GE(dropped_after, std::chrono::seconds(60));
  EXPECT_LT(dropped_after, std::chrono::seconds(85) + std::chrono::milliseconds(500));
  // The friend has to go first, because `stop_if_idle` leaves the task of an instance that is
  // still wanted running.
  state->standard().registry().forget_friend("friend-account");
  stream::stop_if_idle(state->standard(), fake->url());
}

TEST(StandardSilence, AMediaNodeThatNeverAnswersFailsTheJoinAfterTenSeconds) {
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  // A started node: the join dials from it.
  auto node = runtime.block_on(p2p::P2pNode::start(runtime.executor(), dir.path(), std::nullopt, std::nullopt));
  ASSERT_TRUE(node) << node.error().message();
  auto created = p2p::state::AppState::create(*node, dir.path(), {});
  ASSERT_TRUE(created) << created.error().chain();
  const auto state = *created;
  auto fake = quor::testing::standard::FakeInstance::start(runtime.executor());
  const auto server = fake->add_server(state->account_id(), "Home").id;
  state->standard().registry().add_server(server, fake->url());
  // Bound and never read: what arrives there goes unanswered.
  boost::asio::ip::udp::socket silent(runtime.executor(),
                                      {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The advertised key is freshly generated and belongs to no running node. Port 0 let the system
  // pick the socket's port, so the real number is read back from `local_endpoint`.
  fake->set_media(core::standard::Media{.endpoint = core::public_key_text(core::crypto::SigningKey::generate().public_key()),
                                        .addrs = {"127.0.0.1:" + std::to_string(silent.local_endpoint().port())}});
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  const auto start = std::chrono::steady_clock::now();
  auto joined = runtime.block_on(
      call::join(*shell, *state, ServerRecord{server, fake->url(), false}, std::nullopt, std::string("Den")));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().display(), std::string(host_of(fake->url())) +
                                          "'s calls did not answer; its UDP port may be closed, or this network "
                                          "may block UDP");
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(15));
  // A failed join must leave nothing behind: no current voice channel, and no event sent to the
  // shell.
  EXPECT_FALSE(state->voice().current().channel_id);
  EXPECT_TRUE(shell->emitted().empty());
  // The shutdown is itself a task, so it has to run while `runtime` still exists.
  EXPECT_TRUE(runtime.block_on(node->shutdown()));
}

}  // namespace
}  // namespace quor::standard::client
