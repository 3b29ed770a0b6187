// Channels of a Standard server through the fake instance: owner A, member B,
// each a real application state of its own.
#include "src/standard/channels.h"

#include <gtest/gtest.h>

#include "formats/json/value.h"
#include "formats/standard.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/members.h"
#include "src/standard/messages.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::channels {
namespace {

namespace cs = core::standard;
using core::schema::MemberRole;
using core::schema::dto::ChannelView;
using quor::testing::standard::FakeInstance;

// Two application states, A and B, share one fake instance holding one server. A test calls the
// channel, message or member functions as one of them, then checks the result against that state's
// cache and the requests and data the fake holds.
class StandardChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = quor::testing::make_state(a_dir.path());
    b = quor::testing::make_state(b_dir.path());
    // A fatal failure here ends SetUp and skips the test body, so a missing state is not
    // dereferenced further down.
    ASSERT_TRUE(a && b);
    fake = FakeInstance::start(runtime.executor());
    const auto made = fake->add_server(a->account_id(), "Home");
    // The last field is the record's removed flag; the cache test builds records of its own to set
    // it.
    server = {made.id, fake->url(), false};
    for (auto* s : {a.get(), b.get()}) {
      s->standard().registry().add_server(server.id, fake->url());
    }
    // B alone goes into the fake's member list. Later checks rest on this: members at index 0 is
    // B, and a private channel made by A yields two keys, B's and A's own.
    fake->add_member(server.id, member(*b, MemberRole::member));
  }

  // Blocks the test thread until the task has finished, so calls run one after another and the
  // fake's records can be read straight after.
  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  static cs::Member member(const p2p::state::AppState& s, MemberRole role) {
    return {.account = s.account_id(), .username = "u", .role = role, .devices = {s.device_id()}};
  }
  // For listings expected to succeed. A failure is recorded with EXPECT, because ASSERT cannot be
  // used in a function that returns a value, and the caller gets an empty list.
  std::vector<ChannelView> listed(p2p::state::AppState& s, ServerRecord record) {
    auto views = run(list(s, std::move(record)));
    EXPECT_TRUE(views) << views.error().display();
    return views ? *views : std::vector<ChannelView>();
  }
  // Later matches overwrite earlier ones, so the newest request wins; with no match the result is
  // empty. The target is compared exactly, percent-encoding included.
  std::string last_body(std::string_view method, std::string_view target) const {
    std::string body;
    for (const auto& l : fake->requests()) {
      if (l.method == method && l.target == target) body = l.body;
    }
    return body;
  }

  // Members are destroyed in reverse order, so the runtime declared first outlives the fake and
  // both states, and the directories outlive the states kept in them.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir a_dir;
  quor::testing::TempDir b_dir;
  std::shared_ptr<p2p::state::AppState> a;
  std::shared_ptr<p2p::state::AppState> b;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord server;
};

TEST_F(StandardChannelsTest, APrivateChannelGoesWithItsFirstKeySealedToEveryMemberAndToItsMaker) {
  // A is the owner but not among the listed members: it gets a key all the same.
  auto made = run(create(*a, server, {.name = "secret", .is_private = true, .share_history = false}));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(made->is_private);
  EXPECT_TRUE(made->readable);
  EXPECT_FALSE(made->share_history);

  const auto keys = fake->keys(server.id);
  // One key for the single listed member, then one for the maker, in that order.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].account, b->account_id());
  EXPECT_EQ(keys[1].account, a->account_id());
  auto body = formats::json::parse(last_body("POST", "/v1/servers/" + server.id.as_str() + "/channels"));
  ASSERT_TRUE(body);
  const auto* sent_keys = body->find("keys");
  ASSERT_TRUE(sent_keys);
  // The keys travel in the request that creates the channel, before it has an id, so channelId is
  // empty. Epoch 0 is the one the key is later looked up under, together with the new id.
  for (const auto& k : sent_keys->as_array()) {
    EXPECT_EQ(k.find("channelId")->as_string(), "");
    EXPECT_EQ(k.find("epoch")->as_number().u, 0u);
  }
  // The key A made is the one B opens from the instance.
  const auto mine = a->cached_channel_key(server.id.as_str(), made->id, 0);
  // Without this check, two lookups that both found nothing would compare equal at the end of the
  // test.
  ASSERT_TRUE(mine);
  // A has not listed the channels, so this entry comes from the create call itself.
  EXPECT_EQ(a->standard().cache().channels(server.id).size(), 1u);
  // B's first call in this test: the key it holds afterwards came with this listing.
  const auto theirs = listed(*b, server);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(theirs[0].readable);
  EXPECT_EQ(b->cached_channel_key(server.id.as_str(), made->id, 0), mine);
}

TEST_F(StandardChannelsTest, APublicChannelCarriesNoKeysAndAMemberWhoJoinedLaterCannotReadAPrivateOne) {
  auto open = run(create(*a, server, {.name = "general"}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->readable);
  // A public channel needs no keys, so the member list is not fetched. SetUp adds B directly on
  // the fake, which makes no such request.
  EXPECT_EQ(fake->count("GET", "/v1/servers/" + server.id.as_str() + "/members"), 0u);
  auto body = formats::json::parse(last_body("POST", "/v1/servers/" + server.id.as_str() + "/channels"));
  ASSERT_TRUE(body);
  // The keys field is still sent, as an empty array.
  EXPECT_TRUE(body->find("keys")->as_array().empty());

  // C joins after the private channel was made; nobody has handed it a key.
  quor::testing::TempDir c_dir;
  auto c = quor::testing::make_state(c_dir.path());
  ASSERT_TRUE(c);
  // This has to come before add_member: keys are sealed to those listed when the channel is made,
  // so in the other order C would get one.
  ASSERT_TRUE(run(create(*a, server, {.name = "secret", .is_private = true})));
  fake->add_member(server.id, member(*c, MemberRole::member));
  const auto views = listed(*c, server);
  ASSERT_EQ(views.size(), 2u);
  // The private channel is still listed for C, marked unreadable rather than left out.
  EXPECT_TRUE(views[0].readable);
  EXPECT_FALSE(views[1].readable);
}

TEST_F(StandardChannelsTest, OnlyTheInstanceDecidesWhoMayCreateAndItsRefusalChangesNothingHere) {
  // B holds the plain member role from SetUp, and the request still goes out; the refusal shown is
  // the instance's answer.
  auto refused = run(create(*b, server, {.name = "mine", .is_private = true}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "permission denied: only the people running this server can add channels");
  EXPECT_TRUE(b->standard().cache().channels(server.id).empty());
}

TEST_F(StandardChannelsTest, ListedByPositionThenCreationTime) {
  auto ch = [](std::string id, std::uint32_t position, std::uint64_t created) {
    return cs::Channel{.id = id, .name = id, .position = position, .created_at = created};
  };
  // Added out of order on purpose. "last" has the earliest creation time, 1, but position 2 puts
  // it at the end; "early" and "late" share position 1 and are parted by their times, 3 before 9.
  fake->add_channel(server.id, ch("late", 1, 9));
  fake->add_channel(server.id, ch("last", 2, 1));
  fake->add_channel(server.id, ch("early", 1, 3));
  fake->add_channel(server.id, ch("first", 0, 5));
  std::vector<std::string> ids;
  for (const auto& v : listed(*a, server)) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "early", "late", "last"}));
}

TEST_F(StandardChannelsTest, TheCacheAnswersWhenTheInstanceCannotOrTheServerWasLost) {
  fake->add_channel(server.id, {.id = "general", .name = "general"});
  // Fills A's cache with the one channel that the first two rows are answered from.
  ASSERT_EQ(listed(*a, server).size(), 1u);
  const std::string path = "/v1/servers/" + server.id.as_str() + "/channels";

  struct Row {
    std::string name;
    quor::testing::http::Answer answer;
    bool removed;
    std::string error;  // empty: the cached list
  };
  // A 502 with an HTML body counts as the instance not being reached, so the cache answers. A
  // refusal falls back to the cache when the record is marked removed; otherwise it is passed on
  // as an error.
  const std::vector<Row> rows = {
      {"not reached", {.status = 502, .body = "<html>"}, false, ""},
      {"refused, removed", {.status = 403, .body = R"({"error":"not a member"})"}, true, ""},
      {"refused, kept", {.status = 404, .body = R"({"error":"no such server"})"}, false, "not found: no such server"},
  };
  for (const Row& row : rows) {
    fake->fault(path, row.answer);
    auto views = run(list(*a, {server.id, server.instance, row.removed}));
    if (row.error.empty()) {
      ASSERT_TRUE(views) << row.name;
      EXPECT_EQ(views->size(), 1u) << row.name;
    } else {
      ASSERT_FALSE(views) << row.name;
      EXPECT_EQ(views.error().display(), row.error) << row.name;
    }
  }
}

TEST_F(StandardChannelsTest, DeletionsSendTheIdAsOneSegmentAndPassTheInstancesRefusal) {
  // The id holds a space, a slash and a two-byte letter. Encoded as %20, %2F and %C3%A9 it stays
  // one path segment; a bare slash would split it in two.
  fake->add_channel(server.id, {.id = "a b/é", .name = "x"});
  ASSERT_TRUE(run(remove(*a, server, "a b/é")));
  EXPECT_EQ(fake->count("DELETE", "/v1/servers/" + server.id.as_str() + "/channels/a%20b%2F%C3%A9"), 1u);
  EXPECT_TRUE(fake->channels(server.id).empty());
  // Deleting the same channel again gives the instance's refusal, not a quiet success.
  auto gone = run(remove(*a, server, "a b/é"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "not found: no such channel");

  // Put on the fake directly with A as author, so the same id is refused to B and accepted from A.
  fake->add_message(server.id, {.id = "m/1", .channel_id = "c", .author_account = a->account_id()});
  auto not_theirs = run(messages::remove(*b, server, "m/1"));
  ASSERT_FALSE(not_theirs);
  EXPECT_EQ(not_theirs.error().display(), "permission denied: not your message");
  ASSERT_TRUE(run(messages::remove(*a, server, "m/1")));
  // Two requests, B's refused one and A's: authorship is judged by the instance, not before
  // sending.
  EXPECT_EQ(fake->count("DELETE", "/v1/servers/" + server.id.as_str() + "/messages/m%2F1"), 2u);
}

TEST_F(StandardChannelsTest, RolesAndRemovalsGoToTheMemberByItsAccountAsOneSegment) {
  ASSERT_TRUE(run(members::set_role(*a, server, b->account_id(), MemberRole::admin)));
  // The account id is joined in unencoded, which matches the recorded target as long as the id has
  // no bytes that need encoding.
  const std::string member_path = "/v1/servers/" + server.id.as_str() + "/members/" + b->account_id();
  EXPECT_EQ(last_body("PUT", member_path + "/role"), R"({"role":"admin"})");
  EXPECT_EQ(fake->members(server.id).at(0).role, MemberRole::admin);

  // An account that is not a member, with a slash in it, shows both the encoding and the
  // instance's refusal coming through.
  auto unknown = run(members::remove(*a, server, "no/one"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: no such member");
  EXPECT_EQ(fake->count("DELETE", "/v1/servers/" + server.id.as_str() + "/members/no%2Fone"), 1u);
  ASSERT_TRUE(run(members::remove(*a, server, b->account_id())));
  EXPECT_TRUE(fake->members(server.id).empty());
}

}  // namespace
}  // namespace quor::standard::channels
