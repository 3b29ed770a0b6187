// Received channels, member entries and removals, through the entry handler
// of one node: who may write them, what the page hears, and what a removal
// of this installation ends.
#include <gtest/gtest.h>

#include <string>

#include "core/claim.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;
using namespace std::chrono_literals;

// Hands channel, member and removal records to the entry handler and checks the events, the
// warnings and the effect on this node's sync task and presence. Most tests call found() first,
// because the handler needs the server's metadata to tell who runs it. Who signed an entry is
// varied separately from what the entry claims, to show which of the two decides. A refused record
// still answers true, so it is not tried again, while one that comes before the metadata answers
// false.
class MembersTest : public HandlerFixture {
 protected:
  schema::ChannelMeta channel(const Device& by, bool is_private = false) {
    schema::ChannelMeta c;
    c.name = "general";
    c.created_by = by.id();
    c.created_at = 5;
    c.position = 2;
    c.is_private = is_private;
    return c;
  }
  // A fresh presence claim of `device` for `account` in this server.
  void seen(const MasterKey& account, const Device& device) {
    core::claim::Claim claim;
    claim.namespace_id = ns_text;
    claim.account = account.account_id();
    claim.issued_at = schema::now_millis();
    claim.device_cert = account.certify(device.id(), "laptop", 1);
    state->remember_presence(ns_text, claim);
  }

  const MasterKey owner = MasterKey::generate();
  const MasterKey x = MasterKey::generate();
  const Device founding, a1;
};

TEST_F(MembersTest, AChannelWaitsForTheServerMetadataThenShowsWhetherItIsReadable) {
  const std::string key = schema::channel_meta_key("c1");
  put_record(founding.author, key, channel(founding, true));
  // Without metadata nobody can be said to run the server, so the channel is neither shown nor
  // refused, and no warning is logged.
  EXPECT_FALSE(handle(founding.author, key));
  EXPECT_TRUE(log_lines(std::string(kTarget)).empty());
  EXPECT_TRUE(events("channel-created").empty());

  found(owner, founding);
  EXPECT_TRUE(handle(founding.author, key));
  ASSERT_EQ(events("channel-created").size(), 1u);
  // The channel is private and this node was given no key for it, so it is listed but not
  // readable. The open channel c2 below is readable without one.
  EXPECT_EQ(events("channel-created")[0],
            "{\"namespaceId\":\"" + ns_text + "\",\"channel\":{\"id\":\"c1\",\"name\":\"general\",\"topic\":null,"
            "\"createdAt\":5,\"createdBy\":\"" + founding.id() + "\",\"position\":2,\"kind\":\"text\","
            "\"private\":true,\"readable\":false,\"shareHistory\":true}}");

  put_record(founding.author, schema::channel_meta_key("c2"), channel(founding));
  EXPECT_TRUE(handle(founding.author, schema::channel_meta_key("c2")));
  EXPECT_TRUE(events("channel-created").back().contains("\"private\":false,\"readable\":true"));
}

TEST_F(MembersTest, AChannelByAPlainMemberIsRefusedWithItsId) {
  found(owner, founding);
  join(x, a1);
  const std::string key = schema::channel_meta_key("by-member");
  // The channel names a1 as its creator and a1 did write it, so the refusal rests only on a1 not
  // running the server.
  put_record(a1.author, key, channel(a1));
  EXPECT_TRUE(handle(a1.author, key));
  EXPECT_TRUE(events("channel-created").empty());
  const auto lines = log_lines("ignoring channel not written by anybody running the server");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].contains("channel_id=by-member")) << lines[0];
}

TEST_F(MembersTest, ChannelMetadataThatDoesNotDecodeIsDroppedForGood) {
  found(owner, founding);
  const std::string key = schema::channel_meta_key("bad");
  // Written by the founding device, so the record passes the check on its writer and the cut-off
  // JSON is what stops it.
  put(founding.author, key, "{\"name\":");
  EXPECT_TRUE(handle(founding.author, key));
  EXPECT_EQ(log_lines("failed to decode channel meta").size(), 1u);
}

TEST_F(MembersTest, AMemberShowsTheRoleItWasAdmittedAtNotTheOneItClaims) {
  found(owner, founding);
  auto claimed = member_entry(x, a1);
  // The role is raised after the entry was built, so the stored record really claims owner while
  // the page still hears member.
  claimed.role = schema::MemberRole::owner;
  const std::string key = schema::member_key(x.account_id());
  put_record(a1.author, key, claimed);
  EXPECT_TRUE(handle(a1.author, key));
  const auto got = events("member-updated");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].contains("\"nodeId\":\"" + a1.id() + "\",\"accountId\":\"" + x.account_id() + "\",\"devices\":[\"" +
                              a1.id() + "\"]"))
      << got[0];
  EXPECT_TRUE(got[0].contains("\"role\":\"member\"")) << got[0];
}

TEST_F(MembersTest, MemberEntriesThatDoNotStandAreIgnored) {
  found(owner, founding);
  // Signed for another account than the one its key names.
  const MasterKey other = MasterKey::generate();
  const std::string forged = schema::member_key(x.account_id());
  put_record(a1.author, forged, member_entry(other, a1));
  EXPECT_TRUE(handle(a1.author, forged));
  const auto lines = log_lines("ignoring member entry not signed for that member");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].contains("member_id=" + x.account_id()) && lines[0].contains("device=" + a1.id())) << lines[0];

  // A removed account's entry: silently nothing.
  const Device b;
  // Joining stores b's own member entry under the account's key, and that is the entry handed in
  // after the removal is written.
  join(other, b);
  put_record(founding.author, schema::removed_member_key(other.account_id()),
             schema::RemovedMember{1, owner.account_id()});
  EXPECT_TRUE(handle(b.author, schema::member_key(other.account_id())));
  EXPECT_TRUE(events("member-updated").empty());

  // In a gated server an account without an admission is no member yet.
  auto gated = meta(founding, owner.account_id());
  gated.gated = true;
  // Entry times are milliseconds times 1000, so adding 1'000'000 dates this one second ahead. That
  // makes it newer than the metadata found() wrote under the same key, which it must replace.
  put_record(founding.author, schema::kServerMetaKey, gated, schema::now_millis() * 1000 + 1'000'000);
  join(x, a1);
  EXPECT_TRUE(handle(a1.author, schema::member_key(x.account_id())));
  EXPECT_TRUE(events("member-updated").empty());
}

TEST_F(MembersTest, ARemovalCountsOnlyFromADeviceThatRunsTheServer) {
  found(owner, founding);
  join(x, a1);
  const MasterKey y = MasterKey::generate();
  // A null warning means the log is not looked at for that case. With empty set, the record is
  // written and then deleted, and the handler gets the empty entry left behind.
  struct Case {
    const char* name;
    const Device* writer;
    std::string removed;
    bool empty;
    bool announced;
    const char* warning;
  } cases[] = {
      {"by a plain member", &a1, y.account_id(), false, false,
       "ignoring member removal by a device that does not run the server"},
      {"taken back", &founding, y.account_id(), true, false, nullptr},
      {"of the owner", &founding, owner.account_id(), false, false, nullptr},
      {"of the founding device", &founding, founding.id(), false, false, nullptr},
      {"by the founding device", &founding, y.account_id(), false, true, nullptr},
  };
  for (const Case& c : cases) {
    // Events and log lines pile up over the cases, so each case is judged by the difference from
    // these counts.
    const std::size_t before = events("member-removed").size();
    const std::size_t warned = c.warning ? log_lines(c.warning).size() : 0;
    const std::string key = schema::removed_member_key(c.removed);
    // The body names the owner's account in every case, even when the plain member a1 writes it,
    // so the signing author is what decides.
    put_record(c.writer->author, key, schema::RemovedMember{7, owner.account_id()});
    const docs::Entry e = c.empty ? empty_entry(c.writer->author, key) : entry(c.writer->author, key);
    EXPECT_TRUE(handle(e)) << c.name;
    EXPECT_EQ(events("member-removed").size() - before, c.announced ? 1u : 0u) << c.name;
    if (c.warning) {
      const auto lines = log_lines(c.warning);
      ASSERT_EQ(lines.size(), warned + 1) << c.name;
      EXPECT_TRUE(lines.back().contains("node_id=" + c.removed)) << lines.back();
    }
    if (c.announced) {
      EXPECT_EQ(events("member-removed").back(),
                "{\"namespaceId\":\"" + ns_text + "\",\"memberId\":\"" + c.removed + "\"}");
    }
    // Three cases remove the same account y, two of them through the same writer, so a removal
    // left standing could colour a later case.
    ASSERT_TRUE(doc->delete_prefix(c.writer->author.id(), as_bytes(key)));
  }
  // None of the cases names this node's own account or device, so even the announced removal
  // leaves its access alone.
  EXPECT_TRUE(events("server-access-lost").empty());
}

TEST_F(MembersTest, ARemovalOfThisInstallationEndsItsSyncAndSaysSo) {
  found(owner, founding);
  // Either name is enough by itself: the first round removes the account, the second only the
  // device.
  for (const std::string& removed : {state->account_id(), state->device_id()}) {
    const std::size_t from = shell->emitted().size();
    // The server's task and this device's presence in it.
    ASSERT_TRUE(state->claim_sync_task(ns_text));
    // The guard is passed by value and so lives in the coroutine's frame until the task ends. The
    // lambda captures nothing, since the temporary lambda is gone while its coroutine still runs.
    // With an hour to sleep, the task can only end in time by being aborted.
    auto task = platform::runtime::spawn(rt.executor(),
                                         [](state::SyncTaskGuard) -> Task<void> { co_await platform::runtime::sleep(1h); }(
                                             state->sync_task_guard(ns_text)));
    // The abort handle is how the state can stop the task when the removal is handled.
    state->register_sync_task(ns_text, task.abort_handle());
    seen(x, a1);
    core::claim::Claim mine;
    mine.namespace_id = ns_text;
    mine.account = state->account_id();
    mine.issued_at = schema::now_millis();
    mine.device_cert = state->device_cert();
    state->remember_presence(ns_text, mine);

    const std::string key = schema::removed_member_key(removed);
    put_record(founding.author, key, schema::RemovedMember{7, owner.account_id()});
    EXPECT_TRUE(handle(founding.author, key));
    // The whole list is compared, so the order counts and any further event in this round would
    // fail the test.
    EXPECT_EQ(event_names(from), (std::vector<std::string>{"presence-changed", "member-removed", "server-access-lost"}));
    // The claim must be free again, or claiming the task at the start of the second round would
    // fail.
    EXPECT_FALSE(state->sync_task_claimed(ns_text));
    EXPECT_FALSE(run(task.join()).has_value());  // aborted, not run to its end
    // Others' presence goes with the task.
    EXPECT_FALSE(state->presence_of(ns_text, x.account_id()));
    // Takes the removal back in the document, so the second round starts with this node not
    // removed and its result rests on the device id alone.
    ASSERT_TRUE(doc->delete_prefix(founding.author.id(), as_bytes(key)));
  }
}

}  // namespace
}  // namespace quor::p2p::sync::testing
