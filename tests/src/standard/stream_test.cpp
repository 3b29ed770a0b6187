// The live event stream task of an instance: its address, its pauses, when it
// is wanted, one task per instance, the cache following the stream and
// resuming from it, and events about another instance's servers kept out.
#include "src/standard/stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/standard_event.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::stream {
namespace {

namespace cs = core::standard;
using namespace std::chrono_literals;
using quor::testing::standard::FakeInstance;
using quor::testing::standard::StreamFault;

// `https` becomes `wss` and `http` becomes `ws`; host and port are kept as given, and the stream's
// path is appended. Any other scheme, or none, gives an error.
TEST(StandardStreamAddress, SchemeRestAndResumption) {
  struct Case {
    std::string instance;
    // Zero is a real resumption point and differs from an absent one: 0 yields `?since=0`, while
    // `nullopt` leaves the query out.
    std::optional<std::uint64_t> since;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"https://chat.example.org", std::nullopt, "wss://chat.example.org/v1/stream"},
      {"https://chat.example.org:8443", 42, "wss://chat.example.org:8443/v1/stream?since=42"},
      {"http://127.0.0.1:9000", 0, "ws://127.0.0.1:9000/v1/stream?since=0"},
      {"http://[::1]:9000", std::nullopt, "ws://[::1]:9000/v1/stream"},
      {"HTTPS://h", std::nullopt, std::nullopt},
      {"ftp://h", 1, std::nullopt},
      {"chat.example.org", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = address(c.instance, c.since);
    if (c.want) {
      ASSERT_TRUE(got) << c.instance << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.instance;
      EXPECT_EQ(got.error().message(), c.instance + " is not an address the stream can be reached at");
    }
  }
}

TEST(StandardStreamPause, DoublesUpToAMinute) {
  std::vector<long> pauses;
  // Each pause is computed from the one before: 32 would double to 64 and is cut to 60, and 60
  // then stays 60. Nine values are enough to see the cap hold.
  for (auto pause = kFirstPause; pauses.size() < 9; pause = next_pause(pause)) pauses.push_back(pause.count());
  EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

// Each test gets its own state and its own fake instance. The stream task runs on the runtime's
// workers while the test thread polls for its effects, so tests wait with `eventually` instead of
// expecting a result right after `ensure`.
class StandardStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
  }
  void TearDown() override {
    // Nothing ties the state to the instance any more: the task goes.
    for (const auto& server : state->standard().registry().servers())
      state->standard().registry().forget_server(server.id);
    for (const auto& person : state->standard().registry().friends())
      state->standard().registry().forget_friend(person.account);
    // This must follow both loops: a single remaining live server or friend would keep the task
    // running.
    stop_if_idle(state->standard(), fake->url());
  }
  // Polls until `done` or 10 s have passed.
  bool eventually(const std::function<bool()>& done) {
    // 500 rounds of 20 ms make the 10 s. The condition is tested before each sleep, so one that
    // already holds costs no time.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      runtime.block_on(platform::runtime::sleep(20ms));
    }
    // One last look, so that a change made during the final sleep still counts.
    return done();
  }
  // The number of the last event the cache has taken from this instance, or `nullopt` as long as
  // it has taken none.
  std::optional<std::uint64_t> seq() const { return state->standard().cache().seq(fake->url()); }
  // The frame names no server and no number. The fake instance numbers events per publication,
  // which is why tests can expect `seq()` to equal the count published.
  static cs::Frame presence(std::string account) {
    return {.event = cs::event::Presence{std::move(account), true}};
  }

  // Declared first and therefore destroyed last, after the state and the fake instance that use
  // its executor.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
};

TEST_F(StandardStreamTest, WantedByALiveServerOrAFriendOnly) {
  auto& registry = state->standard().registry();
  const std::string url = fake->url();
  EXPECT_FALSE(wanted(state->standard(), url));
  const auto server = fake->add_server(state->account_id(), "Home");
  registry.add_server(server.id, url);
  EXPECT_TRUE(wanted(state->standard(), url));
  EXPECT_FALSE(wanted(state->standard(), url + "/"));  // byte for byte
  // The record stays in the registry after this, but a server marked as removed no longer counts
  // as a reason to keep a stream.
  registry.mark_removed(server.id);
  EXPECT_FALSE(wanted(state->standard(), url));
  registry.add_friend("friend-account", url);
  EXPECT_TRUE(wanted(state->standard(), url));
}

TEST_F(StandardStreamTest, FollowsFromWhereTheCacheStoppedOneTaskPerInstance) {
  const std::string me = state->account_id();
  const auto server = fake->add_server(me, "Home");
  state->standard().registry().add_server(server.id, fake->url());
  // These are published before any stream is open. They get the numbers 1 to 3 and are delivered
  // once the task connects.
  for (int i = 0; i < 3; ++i) fake->publish(me, presence("friend-" + std::to_string(i)));

  ensure(runtime.executor(), state, fake->url());
  // The second call has to find the task already running. The single stream request counted below
  // shows that it opened no connection of its own.
  ensure(runtime.executor(), state, fake->url());
  ASSERT_TRUE(eventually([&] { return seq() == 3u; }));
  EXPECT_EQ(fake->count("GET", "/v1/stream"), 1u);
  EXPECT_TRUE(state->standard().streams().running(fake->url()));

  // This one travels over the connection that is already open, unlike the three that were waiting.
  fake->publish(me, presence("friend-3"));
  ASSERT_TRUE(eventually([&] { return seq() == 4u; }));

  // Gone once unwanted; a new task resumes after the last event applied.
  state->standard().registry().forget_server(server.id);
  stop_if_idle(state->standard(), fake->url());
  EXPECT_FALSE(state->standard().streams().running(fake->url()));
  // Event 5 is published while no task runs. The next task must ask with `since=4`, the last
  // number applied, to receive it without repeating the earlier ones.
  fake->publish(me, presence("friend-4"));
  state->standard().registry().add_server(server.id, fake->url());
  // No address is passed here: `ensure_all` has to find the instance through the server just put
  // back in the registry.
  ensure_all(runtime.executor(), state);
  ASSERT_TRUE(eventually([&] { return seq() == 5u; }));
  EXPECT_EQ(fake->count("GET", "/v1/stream?since=4"), 1u);
}

TEST_F(StandardStreamTest, AStoppedStreamClosesItsConnection) {
  const std::string me = state->account_id();
  const auto server = fake->add_server(me, "Home");
  state->standard().registry().add_server(server.id, fake->url());
  ensure(runtime.executor(), state, fake->url());
  fake->publish(me, presence("friend-0"));
  ASSERT_TRUE(eventually([&] { return seq() == 1u; }));
  // Checked before stopping, so that the later zero means a connection was closed and not that
  // none was ever open.
  EXPECT_EQ(fake->open_streams(), 1u);

  state->standard().registry().forget_server(server.id);
  stop_if_idle(state->standard(), fake->url());
  // The instance learns the client went when a send fails.
  int n = 0;
  EXPECT_TRUE(eventually([&] {
    // Publishing inside the condition gives the instance a new send to fail on in every poll. The
    // counter makes each event name a different account.
    fake->publish(me, presence("friend-" + std::to_string(++n)));
    return fake->open_streams() == 0u;
  }));
}

TEST_F(StandardStreamTest, StopIfIdleLeavesAWantedTaskRunning) {
  // The friend alone makes the instance wanted, so `stop_if_idle` must change nothing.
  state->standard().registry().add_friend("friend-account", fake->url());
  ensure(runtime.executor(), state, fake->url());
  stop_if_idle(state->standard(), fake->url());
  EXPECT_TRUE(state->standard().streams().running(fake->url()));
}

TEST_F(StandardStreamTest, AStreamThatEndsIsOpenedAgainAfterAPause) {
  const std::string me = state->account_id();
  state->standard().registry().add_friend("friend-account", fake->url());
  fake->publish(me, presence("friend-1"));
  // Something that is not a frame, then the end of the stream.
  fake->set_stream_fault(StreamFault::kGarbled);
  ensure(runtime.executor(), state, fake->url());
  // Waiting for the first request makes sure that the garbled stream was really served before the
  // fault is lifted. The pause of one second before the next attempt leaves time to lift it.
  ASSERT_TRUE(eventually([&] { return fake->count("GET", "/v1/stream") == 1; }));
  EXPECT_EQ(seq(), std::nullopt);
  fake->set_stream_fault(StreamFault::kNone);
  ASSERT_TRUE(eventually([&] { return seq() == 1u; }));
  // Both requests have the plain target: the garbled stream applied no event, so the second
  // attempt has no number to resume from.
  EXPECT_EQ(fake->count("GET", "/v1/stream"), 2u);
  EXPECT_TRUE(state->standard().streams().running(fake->url()));
}

TEST_F(StandardStreamTest, ASilentConnectionIsGivenUpAtAPingTickAndOpenedAgain) {
  state->standard().registry().add_friend("friend-account", fake->url());
  // Shortened times must be in place before `ensure` starts the task. Silence is only judged at a
  // ping tick: with ticks every 100 ms, the first one past 450 ms falls at about 500 ms.
  state->standard().streams().use_timing({.ping_every = 100ms, .quiet_after = 450ms});
  fake->set_stream_fault(StreamFault::kSilent);
  ensure(runtime.executor(), state, fake->url());
  ASSERT_TRUE(eventually([&] { return fake->count("GET", "/v1/stream") >= 2; }));
  std::vector<std::chrono::steady_clock::time_point> opened;
  for (const auto& logged : fake->requests()) {
    if (logged.target == "/v1/stream") opened.push_back(logged.at);
  }
  ASSERT_GE(opened.size(), 2u);
  // Quiet at the first tick past 450 ms, then the first pause of a second.
  const auto gap = opened[1] - opened[0];
  // With the tick at about 500 ms and the pause of 1 s, the expected gap is about 1.5 s. The
  // bounds accept 1.45 s up to 2.5 s, the upper one leaving a second for slow scheduling.
  EXPECT_GE(gap, 450ms + kFirstPause);
  EXPECT_LT(gap, 1500ms + kFirstPause);
  // Frames again: the connection stays.
  fake->set_stream_fault(StreamFault::kNone);
  fake->publish(state->account_id(), presence("friend-1"));
  ASSERT_TRUE(eventually([&] { return seq() == 1u; }));
}

TEST_F(StandardStreamTest, ARefusedStaleSessionIsReplacedBeforeTheNextAttempt) {
  const std::string me = state->account_id();
  state->standard().registry().add_friend("friend-account", fake->url());
  // Stored under this account and instance, so the first attempt finds a session and presents it
  // instead of signing in afresh.
  state->standard().registry().set_session(fake->url(), me, "stale-session");
  fake->publish(me, presence("friend-1"));
  ensure(runtime.executor(), state, fake->url());
  ASSERT_TRUE(eventually([&] { return seq() == 1u; }));
  // Exactly two stream requests: the refused one, and one that succeeded with a new session. A
  // task that kept presenting the stale token would be refused again and never reach event 1.
  EXPECT_EQ(fake->count("GET", "/v1/stream"), 2u);
  EXPECT_GE(fake->count("GET", "/v1/servers"), 1u);
  EXPECT_NE(state->standard().registry().session(fake->url(), me), "stale-session");
}

TEST_F(StandardStreamTest, AFrameOfAnUnknownKindIsSkippedAndTheStreamReadsOn) {
  const std::string me = state->account_id();
  state->standard().registry().add_friend("friend-account", fake->url());
  fake->publish(me, presence("friend-1"));
  // The fake instance fills `{seq}` with the next number, here 2. The frame is well formed and
  // only its kind is unknown.
  fake->publish_text(me, R"({"seq":{seq},"server":null,"kind":"no-such-kind","payload":{}})");
  // This text carries no number a reader could use, but it still takes position 3, so the presence
  // published after it is number 4.
  fake->publish_text(me, "[not a frame]");
  fake->publish(me, presence("friend-4"));
  ensure(runtime.executor(), state, fake->url());
  ASSERT_TRUE(eventually([&] { return seq() == 4u; }));
  // One request in total means that neither odd frame made the task drop the connection and start
  // over.
  EXPECT_EQ(fake->count("GET", "/v1/stream"), 1u);
  // A frame of an unknown kind moves the resumption point past itself.
  fake->publish_text(me, R"({"seq":{seq},"server":null,"kind":"no-such-kind","payload":{}})");
  // Nothing follows this frame, so only the frame itself can have moved the number from 4 to 5.
  ASSERT_TRUE(eventually([&] { return seq() == 5u; }));
  EXPECT_EQ(fake->count("GET", "/v1/stream"), 1u);
}

TEST_F(StandardStreamTest, AnEventAboutAnotherInstancesServerIsDropped) {
  const std::string me = state->account_id();
  const auto mine = fake->add_server(me, "Mine");
  const auto foreign = fake->add_server(me, "Elsewhere");
  state->standard().registry().add_server(mine.id, fake->url());
  // The fake instance knows both servers, but the registry ties this one to another address. That
  // record decides which instance may report on a server.
  state->standard().registry().add_server(foreign.id, "https://elsewhere.example");
  cs::Message message{.id = "m1", .channel_id = "general", .author_account = me, .timestamp_ms = 1000};
  fake->publish(me, {.server = foreign.id, .event = message});
  message.id = "m2";
  fake->publish(me, {.server = mine.id, .event = message});
  ensure(runtime.executor(), state, fake->url());
  // The foreign event is number 1 and the accepted one is number 2. Reaching 2 shows that the
  // first was already dealt with, so its absence below is not a matter of timing.
  ASSERT_TRUE(eventually([&] { return seq() == 2u; }));
  EXPECT_TRUE(state->standard().cache().message(mine.id, "m2"));
  EXPECT_FALSE(state->standard().cache().message(foreign.id, "m1"));
}

}  // namespace
}  // namespace quor::standard::stream
