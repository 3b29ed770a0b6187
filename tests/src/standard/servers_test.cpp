// Standard servers taken up, and their invites listed and withdrawn through the
// fake instance.
#include "src/standard/servers.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::servers {
namespace {

namespace cs = core::standard;
using core::schema::dto::InviteView;
using quor::testing::standard::FakeInstance;

// Runs the server operations from a real application state against a fake instance. The account
// owns "Home", and record is what the operations are given to find it: its id, its address and
// whether access was lost.
class StandardServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    // Owned by this account, so the actions that need an owner succeed unless a test brings in
    // another account or server.
    const auto server = fake->add_server(state->account_id(), "Home");
    record = {server.id, fake->url(), false};
    // Only the registry is filled. The cache starts without this server, so tests that check its
    // removal put it there first.
    state->standard().registry().add_server(server.id, fake->url());
  }
  // Expiry and the limit on uses stay unset, and live is simply the opposite of revoked. Tests
  // vary the id, the time of issue and the revocation.
  cs::Invite invite(std::string id, std::uint64_t issued_at, bool revoked = false) {
    return {.id = std::move(id), .issued_at = issued_at, .issued_by = state->account_id(), .revoked = revoked,
            .live = !revoked};
  }
  // Keeps the order of the views, since the listing tests compare order as well as content.
  std::vector<std::string> ids(const std::vector<InviteView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.id);
    return out;
  }

  // Declared first and so destroyed last: the fake instance runs on its executor. In the same way
  // dir outlives the state made in it.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord record;
};

TEST_F(StandardServersTest, TakingUpAServerRecordsItAgainCachesItAndShowsIt) {
  auto& registry = state->standard().registry();
  // Starts from a record that is wrong twice, with an old address and marked as removed, so the
  // checks below show that take replaces both.
  registry.add_server(record.id, "https://old.example");
  ASSERT_TRUE(registry.mark_removed(record.id));
  const cs::Server made{record.id, "Home", "owner-acct", 3};
  // Called directly, not through block_on: the view is there as soon as take returns.
  const auto view = take(runtime.executor(), *state, fake->url(), made);
  EXPECT_FALSE(view.removed);
  EXPECT_EQ(view.instance, fake->url());
  EXPECT_EQ(view.name, "Home");
  EXPECT_EQ(registry.server(record.id), (ServerRecord{record.id, fake->url(), false}));
  EXPECT_EQ(state->standard().cache().server(record.id), made);
}

// Two accounts take part: state owns the server and issues the invite, b has a directory and state
// of its own and joins by the link.
TEST_F(StandardServersTest, JoiningByAnInviteLinkTakesTheServerUpAndOnlyTheOwnerDeletesIt) {
  quor::testing::TempDir b_dir;
  auto b = quor::testing::make_state(b_dir.path());
  ASSERT_TRUE(b);

  auto unknown = runtime.block_on(join(*b, fake->url(), "no-such-code"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: no such invite");
  // A join that fails must not leave a record behind.
  EXPECT_TRUE(b->standard().registry().servers().empty());

  auto created = runtime.block_on(create_invite(*state, record, {}));
  ASSERT_TRUE(created) << created.error().display();
  auto link = client::invite_link(created->ticket);
  // The ticket is split again into address and code, which are what join takes, so this also
  // covers that the two forms fit together.
  ASSERT_TRUE(link);
  auto joined = runtime.block_on(join(*b, link->instance, link->code));
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(joined->name, "Home");
  EXPECT_EQ(joined->instance, fake->url());
  EXPECT_EQ(b->standard().registry().server(record.id), record);
  EXPECT_EQ(b->standard().cache().server(record.id)->name, "Home");
  // Joining also starts following the instance. Streams are asked for by address, not by server.
  EXPECT_TRUE(b->standard().streams().running(fake->url()));
  const auto members = fake->members(record.id);
  EXPECT_TRUE(std::ranges::any_of(members, [&](const cs::Member& m) { return m.account == b->account_id(); }));

  // b is a member but not the owner. The refusal has to leave its record and its stream untouched,
  // because b still belongs to the server.
  auto refused = runtime.block_on(remove(*b, record));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "permission denied: only the owner can delete this server");
  EXPECT_EQ(b->standard().registry().server(record.id), record);
  EXPECT_TRUE(b->standard().streams().running(fake->url()));

  // The owner's cache is empty until now. Without this step the later check that the entry is gone
  // would pass even if remove never touched the cache.
  state->standard().cache().put_server(*fake->server(record.id));
  ASSERT_TRUE(state->standard().cache().server(record.id));
  auto deleted = runtime.block_on(remove(*state, record));
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(state->standard().registry().server(record.id), std::nullopt);
  EXPECT_EQ(state->standard().cache().server(record.id), std::nullopt);
  EXPECT_EQ(fake->server(record.id), std::nullopt);

  // Nothing else ties b to the instance once its record goes.
  b->standard().registry().forget_server(record.id);
  // Comes after forget_server because it stops the stream only when nothing needs it; called
  // earlier, it would still find the record.
  stream::stop_if_idle(b->standard(), fake->url());
  EXPECT_FALSE(b->standard().streams().running(fake->url()));
}

TEST_F(StandardServersTest, ACreatedServerIsOwnedRecordedCachedAndFollowed) {
  auto made = runtime.block_on(create(*state, fake->url(), "Team"));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->name, "Team");
  EXPECT_EQ(made->instance, fake->url());
  // The view carries the id as text, so it is parsed back before the instance, the registry and
  // the cache are asked about it.
  auto id = cs::ServerId::from_str(made->namespace_id);
  ASSERT_TRUE(id);
  ASSERT_TRUE(fake->server(*id));
  EXPECT_EQ(fake->server(*id)->owner, state->account_id());
  EXPECT_EQ(state->standard().registry().server(*id), (ServerRecord{*id, fake->url(), false}));
  EXPECT_EQ(state->standard().cache().server(*id), fake->server(*id));
  EXPECT_TRUE(state->standard().streams().running(fake->url()));

  // Nothing is expected to listen on port 1. The message names host and port without the scheme.
  auto nowhere = runtime.block_on(create(*state, "http://127.0.0.1:1", "Team"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().display(), "127.0.0.1:1 could not be reached (nothing answered)");
}

// The cases share one fake instance and run in this order on purpose: the first leaves the server,
// so the second finds the account no longer listed.
TEST_F(StandardServersTest, LeavingAsksTheInstanceUnlessAccessWasLostAndForgetsTheServer) {
  const std::string path = "/v1/servers/" + record.id.as_str() + "/members/" + state->account_id();
  struct Case {
    std::string name;
    bool removed;
    bool member;            // the instance lists this account
    std::size_t requests;   // DELETEs the instance saw
  };
  // The last case keeps the account listed at the instance although the record says access was
  // lost, which proves that the record alone decides whether a DELETE is sent.
  const std::vector<Case> cases = {
      {"a member", false, true, 1},
      {"unknown to the instance: 404 counts as left", false, false, 1},
      {"access already lost", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake counts over all cases, so only the difference belongs to this one.
    const std::size_t before = fake->count("DELETE", path);
    if (c.member) fake->add_member(record.id, {.account = state->account_id(), .username = "me"});
    auto& registry = state->standard().registry();
    // The case before has forgotten the server, so record and cache entry are put back each time.
    registry.add_server(record.id, fake->url());
    if (c.removed) registry.mark_removed(record.id);
    state->standard().cache().put_server(*fake->server(record.id));
    auto left = runtime.block_on(leave(*state, {record.id, fake->url(), c.removed}));
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_EQ(fake->count("DELETE", path) - before, c.requests);
    EXPECT_EQ(registry.server(record.id), std::nullopt);
    EXPECT_EQ(state->standard().cache().server(record.id), std::nullopt);
    // With access already lost no DELETE goes out, so the fake still lists the member added above
    // and there is nothing to check.
    if (!c.removed) {
      EXPECT_FALSE(std::ranges::any_of(fake->members(record.id),
                                       [&](const cs::Member& m) { return m.account == state->account_id(); }));
    }
  }

  // An instance that cannot be reached leaves everything here as it was.
  const ServerRecord far{record.id, "http://127.0.0.1:1", false};
  // Gives the known id the unreachable address, so that the record checked at the end equals far
  // only if leave did not drop it.
  state->standard().registry().add_server(record.id, far.instance);
  auto failed = runtime.block_on(leave(*state, far));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "127.0.0.1:1 could not be reached (nothing answered)");
  EXPECT_EQ(state->standard().registry().server(record.id), far);
}

TEST_F(StandardServersTest, ANewInviteLetsPeopleStraightInItsLinkIsTheTicketAndZeroMinutesIsNow) {
  auto asks_first = runtime.block_on(create_invite(*state, record, {.ask_first = true}));
  ASSERT_FALSE(asks_first);
  EXPECT_EQ(asks_first.error().display(),
            "a Standard server's invites let people straight in; asking first is not here yet");
  // The request is turned down on this side: not even a sign-in reached the instance.
  EXPECT_EQ(fake->requests().size(), 0u);

  const std::string path = "/v1/servers/" + record.id.as_str() + "/invites";
  auto plain = runtime.block_on(create_invite(*state, record, {.role = core::schema::MemberRole::admin}));
  ASSERT_TRUE(plain) << plain.error().display();
  // The ticket is the link itself, the instance's address followed by "/i/" and the code.
  EXPECT_TRUE(plain->ticket.starts_with(fake->url() + "/i/"));
  EXPECT_EQ(plain->invite.approval, core::schema::InviteApproval::automatic);
  EXPECT_EQ(plain->invite.role, core::schema::MemberRole::admin);
  const auto log = fake->requests();
  // Options that were not given are sent as null, not left out. This is the contrast to the zeros
  // below.
  EXPECT_EQ(log.back().body, R"({"expiresAt":null,"maxUses":null,"role":"admin"})");

  // Taken before the call so that the expiry can be held between two clock readings.
  const std::uint64_t before = core::schema::now_millis();
  // Zero is a value here, not "no limit": 0 minutes gives an expiry at the present moment, and 0
  // uses stays 0 instead of becoming null.
  auto now = runtime.block_on(create_invite(*state, record, {.expires_in_minutes = 0, .max_uses = 0}));
  ASSERT_TRUE(now);
  ASSERT_TRUE(now->invite.expires_at);
  EXPECT_GE(*now->invite.expires_at, before);
  EXPECT_LE(*now->invite.expires_at, core::schema::now_millis());
  EXPECT_EQ(now->invite.max_uses, 0u);
  auto later = runtime.block_on(create_invite(*state, record, {.expires_in_minutes = 2}));
  ASSERT_TRUE(later);
  // Two minutes are 2 * 60 * 1000 = 120,000 ms. The start was read before an earlier request, so
  // this is a lower bound only.
  EXPECT_GE(*later->invite.expires_at, before + 120'000);
  // One each for plain, now and later; the one that asked first is not among them.
  EXPECT_EQ(fake->count("POST", path), 3u);
}

TEST_F(StandardServersTest, ARenameIsCachedAsTheInstanceAnswersItAndARefusalChangesNothing) {
  auto renamed = runtime.block_on(rename(*state, record, "Den"));
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(renamed->name, "Den");
  // The instance answers with the server, and the view and the cache entry are both taken from a
  // successful rename. The cache had no entry for it before.
  EXPECT_EQ(renamed->instance, fake->url());
  EXPECT_EQ(fake->requests().back().body, R"({"name":"Den"})");
  EXPECT_EQ(state->standard().cache().server(record.id)->name, "Den");

  // Another account's server: the instance refuses, the cache keeps its name.
  const auto theirs = fake->add_server("someone-else", "Theirs");
  const ServerRecord other{theirs.id, fake->url(), false};
  // Cached beforehand, so that a refused rename that wrote "Mine now" too early would show.
  state->standard().cache().put_server(theirs);
  auto refused = runtime.block_on(rename(*state, other, "Mine now"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "permission denied: only the people running this server can rename it");
  EXPECT_EQ(state->standard().cache().server(theirs.id)->name, "Theirs");
  EXPECT_EQ(fake->server(theirs.id)->name, "Theirs");
}

TEST_F(StandardServersTest, StorageIsAnsweredAsTheInstanceCountsIt) {
  // The three numbers differ, so a mix-up of used, quota and largest file would fail the
  // comparison below.
  fake->set_usage({.used = 5, .quota = 1'000, .max_file = 100});
  auto used = runtime.block_on(usage(*state, record));
  ASSERT_TRUE(used);
  EXPECT_EQ(*used, (core::standard::Usage{5, 1'000, 100}));
  // A refusal with status 500 is shown as the instance's bare message, without a prefix such as
  // "not found:".
  fake->fault("/v1/servers/" + record.id.as_str() + "/usage", {.status = 500, .body = "{\"error\":\"disk\"}"});
  auto failed = runtime.block_on(usage(*state, record));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "disk");
}

// Covers both readings of the same invites: list_invites filters and sorts, invites passes on what
// the instance holds.
TEST_F(StandardServersTest, StandingInvitesNewestFirstEachLettingPeopleStraightIn) {
  EXPECT_TRUE(runtime.block_on(list_invites(*state, record)).value().empty());
  fake->add_invite(record.id, invite("old", 100));
  fake->add_invite(record.id, invite("gone", 500, true));
  fake->add_invite(record.id, invite("new", 300));
  // Same time as "new", to fix what happens on a tie.
  fake->add_invite(record.id, invite("also-new", 300));
  auto listed = runtime.block_on(list_invites(*state, record));
  ASSERT_TRUE(listed);
  // From the times 100, 500, 300, 300 the revoked 500 drops out and the rest sorts downwards. The
  // two at 300 keep the order in which they were added, so the sort must be stable.
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{"new", "also-new", "old"}));
  const InviteView& first = listed->front();
  EXPECT_EQ(first.approval, core::schema::InviteApproval::automatic);
  EXPECT_FALSE(first.expires_at);
  EXPECT_FALSE(first.max_uses);
  EXPECT_TRUE(first.live);
  // Here nothing is dropped or moved: "gone" is present and the order is that of adding.
  EXPECT_EQ(ids(runtime.block_on(invites(*state, record)).value()),
            (std::vector<std::string>{"old", "gone", "new", "also-new"}));
}

TEST_F(StandardServersTest, WithdrawingSendsTheIdAsOneSegmentAndAnswersTheInviteAfterwards) {
  // The id has a space, a slash and a letter outside ASCII. In the path they become %20, %2F and
  // %C3%A9, the two UTF-8 bytes of é; a bare slash would split the id into two segments.
  fake->add_invite(record.id, invite("a b/é", 100));
  auto revoked = runtime.block_on(revoke_invite(*state, record, "a b/é"));
  ASSERT_TRUE(revoked) << revoked.error().display();
  EXPECT_EQ(revoked->id, "a b/é");
  EXPECT_TRUE(revoked->revoked);
  EXPECT_EQ(fake->count("DELETE", "/v1/servers/" + record.id.as_str() + "/invites/a%20b%2F%C3%A9"), 1u);

  fake->add_invite(record.id, invite("x", 100));
  // From here on the fake no longer keeps an invite once it is revoked, so there is none to answer
  // with. That ends in "that invite", a different text from the "no such invite" for an id the
  // instance never had.
  fake->drop_revoked_invites();
  auto dropped = runtime.block_on(revoke_invite(*state, record, "x"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display(), "not found: that invite");

  auto unknown = runtime.block_on(revoke_invite(*state, record, "nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: no such invite");
}

TEST_F(StandardServersTest, AnInstanceRefusingTwiceEndsInAPermissionError) {
  // Two refusals use up the first attempt and the one after a fresh sign-in. There is no third,
  // hence the two GETs counted below.
  fake->refuse_sessions(2);
  auto listed = runtime.block_on(list_invites(*state, record));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(), "permission denied: that session has ended; sign in again");
  EXPECT_EQ(fake->count("GET", "/v1/servers/" + record.id.as_str() + "/invites"), 2u);
}

}  // namespace
}  // namespace quor::standard::servers
