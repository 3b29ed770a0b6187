// Friendships and direct conversations on a Standard instance: what the
// instance's friend events change and tell the windows, and two accounts on
// one fake instance asking, answering, writing to each other and parting.
#include "src/standard/conversations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/direct.h"
#include "src/standard/friendships.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::conversations {
namespace {

namespace cs = core::standard;
using namespace std::chrono_literals;
using quor::testing::standard::FakeInstance;

// One account's side of a test: its app state, kept in its own temporary directory, and a
// recording shell in place of its windows. The directory is declared before the state and so
// destroyed after it. The state is null until a fixture's SetUp fills it, so friendships() must
// not be called earlier.
struct Person {
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();

  // Matches the event name exactly but looks for the fragment as plain text inside the payload.
  // The shell's recording is never cleared here, so the counts only grow. Tests therefore compare
  // running totals, or subtract a count they took before.
  std::size_t heard(std::string_view event, std::string_view fragment = "") const {
    std::size_t times = 0;
    for (const auto& [name, payload] : shell->emitted()) {
      if (name == event && payload.find(fragment) != std::string::npos) ++times;
    }
    return times;
  }
  Friendships& friendships() const { return state->standard().friendships(); }
};

// Derives every name from the account: "ann" gives the username "name-ann" and the one device
// "dev-ann". The since value is fixed, so two records of one account differ only in state and
// presence.
cs::Friend record_of(std::string account, cs::FriendState state, bool online = false) {
  return {.account = account, .username = "name-" + account, .devices = {"dev-" + account}, .state = state,
          .since = 7, .online = online};
}

// What the friend events do, without an instance: the state and the windows.
class StandardFriendEventsTest : public ::testing::Test {
 protected:
  // The ASSERT leaves SetUp when no state could be made, and the test body is then skipped, so no
  // null state is used. The shell is handed over before any event, as the tests count from the
  // first one.
  void SetUp() override {
    me.state = quor::testing::make_state(me.dir.path());
    ASSERT_TRUE(me.state);
    me.state->standard().serve(me.shell);
  }
  Person me;
  const std::string at = "https://chat.example";
};

// Both requests are announced, but only the later one is still waiting for an answer when the
// first ends. That is why ending "first" reports nothing finished, while ending "second" does.
TEST_F(StandardFriendEventsTest, RequestsWaitOneAtATimeAndEndOnlyForTheirAccount) {
  friend_changed(*me.state, at, record_of("first", cs::FriendState::asking));
  friend_changed(*me.state, at, record_of("second", cs::FriendState::asking));
  EXPECT_EQ(me.heard("friend-requested", R"("deviceName":"chat.example")"), 2u);
  // The first one's end neither clears the second nor says a request ended.
  friend_gone(*me.state, at, "first");
  EXPECT_EQ(me.heard("friend-request-finished"), 0u);
  EXPECT_FALSE(me.friendships().get(at, "first"));
  friend_gone(*me.state, at, "second");
  EXPECT_EQ(me.heard("friend-request-finished"), 1u);
  // The end of the second request has also emptied the waiting place, so an answer given now would
  // find nothing to take.
  EXPECT_FALSE(me.friendships().take_awaiting());
  // Neither was a friend in the registry.
  EXPECT_EQ(me.heard("friend-removed"), 0u);
  // An address without a scheme is named whole.
  friend_changed(*me.state, "bare-host", record_of("third", cs::FriendState::asking));
  EXPECT_EQ(me.heard("friend-requested", R"("deviceName":"bare-host")"), 1u);
}

TEST_F(StandardFriendEventsTest, AFriendshipIsRecordedAnnouncedAndEndedOnce) {
  // Subscribed before the first event, so that the changes received further down are those of this
  // test in the order they happened.
  auto changes = me.friendships().subscribe();
  friend_changed(*me.state, at, record_of("ann", cs::FriendState::asked));
  EXPECT_TRUE(me.friendships().waiting_on(at));
  // A request that is only asked lives in the friendships. The registry gets its entry once the
  // state becomes friends.
  EXPECT_FALSE(me.state->standard().registry().friend_record("ann"));
  friend_changed(*me.state, at, record_of("ann", cs::FriendState::friends));
  EXPECT_FALSE(me.friendships().waiting_on(at));
  ASSERT_TRUE(me.friendships().list(at));
  EXPECT_EQ(me.friendships().list(at)->size(), 1u);  // replaced, not added
  EXPECT_EQ(me.state->standard().registry().friend_record("ann")->instance, at);
  EXPECT_EQ(me.heard("friend-updated", R"("accountId":"ann")"), 1u);
  platform::runtime::Runtime runtime{{.worker_threads = 1}};
  auto first = runtime.block_on(changes.recv());
  ASSERT_TRUE(first);
  // The first change received is already the acceptance, so the earlier asked record was not
  // passed on to subscribers.
  EXPECT_EQ(first->account, "ann");
  EXPECT_TRUE(first->accepted);
  friend_gone(*me.state, at, "ann");
  EXPECT_EQ(me.heard("friend-removed", "ann"), 1u);
  auto second = runtime.block_on(changes.recv());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->accepted);
  // Ending the same friendship again finds no friend on record, so the count of removals stays at
  // one.
  friend_gone(*me.state, at, "ann");
  EXPECT_EQ(me.heard("friend-removed", "ann"), 1u);
}

// An update goes out only when a confirmed friend's online flag really changes. Repeats, open
// requests and unknown accounts leave the windows alone.
TEST_F(StandardFriendEventsTest, PresenceChangesOnlyAFriendWhoseFlagMoves) {
  friend_changed(*me.state, at, record_of("ann", cs::FriendState::friends, false));
  friend_changed(*me.state, at, record_of("bob", cs::FriendState::asked, false));
  // Taken after both records are in, because ann becoming a friend sends an update of its own that
  // must not be counted with the presence ones.
  const auto before = me.heard("friend-updated");
  struct Row {
    std::string account;
    bool online;
    std::size_t more_updates;
  };
  // The rows depend on their order, as each starts from the flag the previous one left. Ann begins
  // offline, so false moves nothing, true counts one, a second true counts none and the last false
  // counts one. That makes the two updates checked after the loop.
  for (const Row& row : std::vector<Row>{{"ann", false, 0}, {"ann", true, 1}, {"ann", true, 0},
                                         {"bob", true, 0}, {"nobody", true, 0}, {"ann", false, 1}}) {
    const auto was = me.heard("friend-updated");
    presence(*me.state, at, row.account, row.online);
    EXPECT_EQ(me.heard("friend-updated") - was, row.more_updates) << row.account << " " << row.online;
  }
  EXPECT_EQ(me.heard("friend-updated") - before, 2u);
  // Bob was reported online in the table, yet his stored flag has not moved: presence for a mere
  // request is dropped, not just kept from the windows.
  EXPECT_FALSE(me.friendships().get(at, "bob")->online);
  EXPECT_FALSE(me.friendships().get(at, "ann")->online);
}

// Two accounts with their own states and streams on one fake instance.
class StandardConversationsTest : public ::testing::Test {
 protected:
  // The instance is started first because its address is needed for B's registry entry and stream.
  // Only B gets a stream here. A starts with none, and no test should count on A hearing events
  // before it has asked somebody.
  void SetUp() override {
    fake = FakeInstance::start(runtime.executor());
    for (Person* side : {&a, &b}) {
      side->state = quor::testing::make_state(side->dir.path());
      ASSERT_TRUE(side->state);
      side->state->standard().serve(side->shell);
    }
    // B follows the instance as somebody already befriended there would.
    b.state->standard().registry().add_friend("keeps-it-followed", fake->url());
    stream::ensure(runtime.executor(), b.state, fake->url());
  }
  // Clears what can keep an instance followed on each side, namely registry friends, waiting
  // requests and listed friendships, and only then asks for the stream to stop. With any of them
  // left, the stream might not count as idle and could run on while the fixture is being
  // destroyed.
  void TearDown() override {
    for (Person* side : {&a, &b}) {
      auto& registry = side->state->standard().registry();
      for (const auto& f : registry.friends()) registry.forget_friend(f.account);
      // Each call removes a waiting request, so the empty body is enough: the loop ends when
      // nothing is left to take.
      while (side->friendships().take_awaiting()) {
      }
      // There may be no list at all for this instance, which is not the same as an empty one, so
      // the result is tested before it is walked.
      if (auto listed = side->friendships().list(fake->url())) {
        for (const auto& f : *listed) side->friendships().drop_friend(fake->url(), f.account);
      }
      stream::stop_if_idle(side->state->standard(), fake->url());
    }
  }
  template <class T>
  T run(platform::runtime::Task<T> task) {
    // Blocks the test thread until the task is done, so the next statement can rely on its
    // effects. What reaches the other account through its stream may still be on its way and needs
    // eventually().
    return runtime.block_on(std::move(task));
  }
  bool eventually(const std::function<bool()>& done) {
    // Up to 500 tries 20 ms apart, about ten seconds, ending early once the condition holds. The
    // condition is evaluated once more for the return value, so it must be repeatable and must not
    // use anything up.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(20ms);
    return done();
  }
  // A asks B on another thread; the answer comes once B decides.
  std::future<error::AppResult<core::schema::dto::FriendView>> a_asks_b(std::chrono::steady_clock::duration wait) {
    // ask() does not return until B decides or the wait runs out, so it needs a thread of its own
    // while the test thread answers as B. A future from std::async also waits in its destructor: a
    // test that stops at a failed assertion still lets the request finish before the fixture goes.
    return std::async(std::launch::async, [this, wait] {
      return runtime.block_on(ask(*a.state, fake->url(), b.state->account_id(), wait));
    });
  }

  // Declared first so that it is destroyed last, after the fake instance and both accounts that
  // work on its executor.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  std::unique_ptr<FakeInstance> fake;
  Person a, b;
};

TEST_F(StandardConversationsTest, AnAcceptedRequestMakesFriendsWhoWriteReactAndPart) {
  auto asking = a_asks_b(20s);
  const std::string host(client::host_of(fake->url()));
  // B can only answer a request that has reached it, so the test waits for the window event first.
  // An answer given too early would find nothing waiting.
  ASSERT_TRUE(eventually([&] { return b.heard("friend-requested", host) == 1; }));
  EXPECT_EQ(b.heard("friend-requested", a.state->account_id()), 1u);
  EXPECT_TRUE(run(answer(*b.state, true)));
  EXPECT_FALSE(run(answer(*b.state, true)));  // taken by the first
  // Must come after the answer. Called before it, get() would block this thread for the whole 20
  // seconds and the request would go unanswered.
  auto made = asking.get();
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->account_id, b.state->account_id());
  EXPECT_EQ(a.state->standard().registry().friend_record(b.state->account_id())->instance, fake->url());
  EXPECT_EQ(b.state->standard().registry().friend_record(a.state->account_id())->instance, fake->url());
  // Asking is a PUT that names B, and accepting is a PUT that names A. One of each also shows that
  // B's second answer sent nothing.
  EXPECT_EQ(fake->count("PUT", "/v1/friends/" + b.state->account_id()), 1u);
  EXPECT_EQ(fake->count("PUT", "/v1/friends/" + a.state->account_id()), 1u);

  // A record names the other side, so to_b goes with A's state and to_a with B's.
  const FriendRecord to_b{b.state->account_id(), fake->url()};
  const FriendRecord to_a{a.state->account_id(), fake->url()};
  // Sent as written, spaces and all; the instance holds only ciphertext.
  auto sent = run(send(*a.state, to_b, "  hello b ", std::string("c-1")));
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(sent->id, "c-1");
  EXPECT_EQ(sent->text, "  hello b ");
  EXPECT_EQ(sent->channel_id, "");
  // Looks through the body of every request logged so far, not just the one that carried the
  // message.
  for (const auto& logged : fake->requests()) EXPECT_EQ(logged.body.find("hello b"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return b.heard("direct-message", "hello b") == 1; }));
  auto listed = run(list(*b.state, to_a));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].text, "  hello b ");
  // The single GET is the list call just made. The message that arrived over the stream did not
  // cause a listing of its own.
  EXPECT_EQ(fake->count("GET", path(a.state->account_id(), "/messages?limit=200")), 1u);

  // Three reactions on one message make two groups: both accounts under the first emoji, which
  // gives it two node ids, and A alone under the second.
  ASSERT_TRUE(run(react(*b.state, to_a, "c-1", "👍", true)));
  ASSERT_TRUE(run(react(*a.state, to_b, "c-1", "👍", true)));
  ASSERT_TRUE(run(react(*a.state, to_b, "c-1", "🎉", true)));
  auto reacted = run(reactions(*a.state, to_b));
  ASSERT_TRUE(reacted) << reacted.error().display();
  ASSERT_EQ(reacted->size(), 1u);
  ASSERT_EQ((*reacted)[0].reactions.size(), 2u);
  EXPECT_EQ((*reacted)[0].reactions[0].emoji, "👍");
  EXPECT_EQ((*reacted)[0].reactions[0].node_ids.size(), 2u);
  // At least one, not exactly one: the test fixes that A is told about the change, not how many
  // notices the reactions produce.
  ASSERT_TRUE(eventually([&] { return a.heard("dm-reactions-changed", b.state->account_id()) >= 1; }));

  // Only the author may take a message back.
  EXPECT_EQ(run(remove(*b.state, to_a, "c-1")).error().display(), "permission denied: not your message");
  ASSERT_TRUE(run(remove(*a.state, to_b, "c-1")));
  ASSERT_TRUE(eventually([&] { return b.heard("dm-message-deleted", "c-1") == 1; }));

  ASSERT_TRUE(run(remove_friend(*a.state, to_b)));
  // Checked without waiting, since A's own window has been told by the time the call returns. B
  // learns of it through its stream, so its side is waited for.
  EXPECT_EQ(a.heard("friend-removed", b.state->account_id()), 1u);
  EXPECT_FALSE(a.state->standard().registry().friend_record(b.state->account_id()));
  ASSERT_TRUE(eventually([&] { return b.heard("friend-removed", a.state->account_id()) == 1; }));
  // Read directly after the event was seen, so this relies on the registry entry being dropped
  // before the windows are told.
  EXPECT_FALSE(b.state->standard().registry().friend_record(a.state->account_id()));
  // One the instance no longer knows still counts as ended here.
  b.state->standard().registry().add_friend(a.state->account_id(), fake->url());
  ASSERT_TRUE(run(remove_friend(*b.state, to_a)));
  EXPECT_FALSE(b.state->standard().registry().friend_record(a.state->account_id()));
}

TEST_F(StandardConversationsTest, ADeclinedOrUnansweredRequestSaysSo) {
  auto asking = a_asks_b(20s);
  ASSERT_TRUE(eventually([&] { return b.heard("friend-requested") == 1; }));
  // True means that a request was waiting and has been taken, not that it was accepted, so
  // declining gives true as well.
  EXPECT_TRUE(run(answer(*b.state, false)));
  auto declined = asking.get();
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().display(), "they did not accept");
  // Declining is a DELETE that names the one who asked.
  EXPECT_EQ(fake->count("DELETE", "/v1/friends/" + a.state->account_id()), 1u);

  // Nobody answers for B this time, so the call gives up after 300 ms. The caller gets an error,
  // though the request itself stands.
  auto unanswered = a_asks_b(300ms).get();
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().display(), "they have been asked, and will see it the next time they open Quor");
  // The request stays asked, and keeps the instance followed to hear its answer.
  EXPECT_EQ(a.friendships().get(fake->url(), b.state->account_id())->state, cs::FriendState::asked);
  EXPECT_TRUE(stream::wanted(a.state->standard(), fake->url()));
}

TEST_F(StandardConversationsTest, AnAnswerThatFailsIsStillTakenAndAnUnreachableInstanceFails) {
  EXPECT_FALSE(run(answer(*a.state, true)));  // nothing waits
  // Puts a request in the waiting place by hand, with an instance address at which nothing
  // answers. The answer still counts as given, and the next one finds the place empty. A failed
  // delivery does not bring the request back.
  a.friendships().await({"http://127.0.0.1:1", "somebody"});
  EXPECT_TRUE(run(answer(*a.state, false)));
  EXPECT_FALSE(run(answer(*a.state, false)));
  const FriendRecord nowhere{b.state->account_id(), "http://127.0.0.1:1"};
  const std::string unreachable = "127.0.0.1:1 could not be reached (nothing answered)";
  // The four calls share one wording, which names the host and port without the scheme. For ask()
  // this also shows that an unreachable instance is told apart from a person who has not answered
  // yet.
  EXPECT_EQ(run(send(*a.state, nowhere, "x", std::nullopt)).error().display(), unreachable);
  EXPECT_EQ(run(list(*a.state, nowhere)).error().display(), unreachable);
  EXPECT_EQ(run(remove_friend(*a.state, nowhere)).error().display(), unreachable);
  EXPECT_EQ(run(ask(*a.state, "http://127.0.0.1:1", "somebody", 1s)).error().display(), unreachable);
  // Not an account: nothing is sent. The live stream the fixture follows
  // may connect meanwhile; it is not this call's.
  const auto asked = [&] {
    // Counts afresh from the request log at each call, so that the same count can be taken before
    // and after the send.
    return std::ranges::count_if(fake->requests(),
                                 [](const quor::testing::standard::Logged& r) { return r.target != "/v1/stream"; });
  };
  const auto before = asked();
  EXPECT_EQ(run(send(*a.state, {"not-a-key", fake->url()}, "x", std::nullopt)).error().display(),
            "that is not an account");
  EXPECT_EQ(asked(), before);
}

TEST_F(StandardConversationsTest, ListingShowsFriendsOnlyAndFollowsWhatTheInstanceSays) {
  auto asking = a_asks_b(20s);
  ASSERT_TRUE(eventually([&] { return b.heard("friend-requested") == 1; }));
  // An asked request is not listed, and an entry the instance does not
  // name as a friend goes.
  a.state->standard().registry().add_friend("gone-elsewhere", fake->url());
  EXPECT_TRUE(run(list_friends(*a.state)).empty());
  EXPECT_FALSE(a.state->standard().registry().friend_record("gone-elsewhere"));
  ASSERT_TRUE(run(answer(*b.state, true)));
  // A's request has to be finished before sessions are refused, or its own calls could use up a
  // refusal meant for the listing.
  ASSERT_TRUE(asking.get());
  // One refused session: signed in again and listed.
  fake->refuse_sessions(1);
  auto views = run(list_friends(*a.state));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].account_id, b.state->account_id());
  // Refused twice: the last list heard stands.
  fake->refuse_sessions(2);
  views = run(list_friends(*a.state));
  ASSERT_EQ(views.size(), 1u);
  // The fake instance shows an account's id as its username, unlike record_of, which puts "name-"
  // in front.
  EXPECT_EQ(views[0].username, b.state->account_id());
}

}  // namespace
}  // namespace quor::standard::conversations
