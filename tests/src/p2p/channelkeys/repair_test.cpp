// Repairing channel keys between three nodes on loopback: owner O, members M
// and N. O's repair issues copies to the members that hold none it trusts.
#include <gtest/gtest.h>

#include "core/public_key.h"
#include "formats/groupkey.h"
#include "formats/schema_channel.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::channelkeys {
namespace {

using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;

class RepairTest : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
    ASSERT_TRUE(eventually([&] {
      return o.holds(*o.server, m.author(), schema::member_key(m.account())) &&
             o.holds(*o.server, n.author(), schema::member_key(n.account()));
    }));
  }

  // O describes a private channel and keys every epoch up to `epoch` for itself.
  void private_channel(const std::string& id, std::uint32_t epoch, bool share_history, bool keyed = true) {
    schema::ChannelMeta c;
    c.name = id;
    c.created_at = schema::now_millis();
    c.created_by = o.device();
    c.is_private = true;
    c.epoch = epoch;
    c.share_history = share_history;
    o.write_record(schema::channel_meta_key(id), c);
    for (std::uint32_t e = 0; keyed && e <= epoch; ++e) ASSERT_TRUE(run(issue(*o.state, ns, id, e, {o.account()})));
  }
  bool wrote_copy(const Peer& by, const std::string& channel, std::uint32_t epoch, const Peer& to) {
    auto e = by.server->get_exact(by.author(), as_bytes(schema::channel_key_key(channel, epoch, to.account())), false);
    return e && *e;
  }
  std::size_t copies_by(const Peer& p) {
    auto q = p.server->query(docs::Query::key_prefix(as_bytes(std::string("chankey/"))).by_author(p.author()));
    auto all = q ? q->collect() : Result<std::vector<docs::SignedEntry>>(fail("query"));
    return all ? all->size() : 0;
  }
  void repair_as(Peer& p) {
    auto read = run(commands::server::read_server_meta(*p.state, ns));
    ASSERT_TRUE(read && *read);
    run(repair(*p.state, ns, **read));
  }
};

TEST_F(RepairTest, SharedHistoryRepairsEveryEpochAndJunkStopsNothing) {
  private_channel("shared", 3, true);
  private_channel("current", 2, false);
  private_channel("unkeyed", 0, false, false);
  // M, a plain member, writes junk where N's copy of the newest epoch goes.
  const std::string junk_key = schema::channel_key_key("shared", 3, n.account());
  m.write(*m.server, junk_key, "junk");
  ASSERT_TRUE(eventually([&] { return o.holds(*o.server, m.author(), junk_key); }));

  ASSERT_NO_FATAL_FAILURE(repair_as(o));
  for (std::uint32_t e = 0; e <= 3; ++e)
    for (const Peer* p : {&m, &n}) EXPECT_TRUE(wrote_copy(o, "shared", e, *p)) << "shared epoch " << e;
  for (std::uint32_t e = 0; e < 2; ++e) EXPECT_FALSE(wrote_copy(o, "current", e, n)) << "current epoch " << e;
  EXPECT_TRUE(wrote_copy(o, "current", 2, n));
  EXPECT_FALSE(wrote_copy(o, "unkeyed", 0, n));

  // Everybody holds what they should now: a second repair writes nothing.
  const std::size_t written = copies_by(o);
  ASSERT_NO_FATAL_FAILURE(repair_as(o));
  EXPECT_EQ(copies_by(o), written);

  // N receives its key despite the junk.
  ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), junk_key); }));
  auto read = run(commands::server::read_server_meta(*n.state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(run(channel_key(*n.state, ns, **read, "shared", 3)), o.state->cached_channel_key(ns_text, "shared", 3));
}

TEST_F(RepairTest, AMembersRepairWritesNothing) {
  private_channel("c1", 0, false);
  ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), schema::channel_meta_key("c1")); }));
  // N holds no key; even given one, a member hands none out.
  n.state->cache_channel_key(ns_text, "c1", 0, *o.state->cached_channel_key(ns_text, "c1", 0));
  ASSERT_NO_FATAL_FAILURE(repair_as(n));
  EXPECT_EQ(copies_by(n), 0u);
}

TEST_F(RepairTest, ADemotedAdminsCopyServesUntilTheOwnerRepairsIt) {
  private_channel("c1", 0, false);
  o.write_record(schema::admit_key(m.account()),
                 o.state->sign_admission(ns_text, m.account(), schema::MemberRole::admin));
  ASSERT_TRUE(run(issue(*o.state, ns, "c1", 0, {m.account()})));
  ASSERT_TRUE(eventually([&] {
    return m.holds(*m.server, o.author(), schema::admit_key(m.account())) &&
           m.holds(*m.server, o.author(), schema::channel_key_key("c1", 0, m.account()));
  }));
  // Admin M hands the key to N with its admission as proof, then O demotes M.
  ASSERT_TRUE(run(issue(*m.state, ns, "c1", 0, {n.account()})));
  const std::string delegated_key = schema::channel_key_key("c1", 0, n.account());
  ASSERT_TRUE(eventually([&] { return o.holds(*o.server, m.author(), delegated_key); }));
  const std::uint64_t sealed_at = schema::now_millis();
  ASSERT_TRUE(eventually([&] { return schema::now_millis() > sealed_at; }));
  o.write_record(schema::admit_key(m.account()),
                 o.state->sign_admission(ns_text, m.account(), schema::MemberRole::member));

  // N still opens M's copy, once it has seen the demotion: it was sealed
  // while M was admin.
  ASSERT_TRUE(eventually([&] {
    if (!n.holds(*n.server, m.author(), delegated_key)) return false;
    auto e = n.server->get_exact(o.author(), as_bytes(schema::admit_key(m.account())), false);
    if (!e || !*e) return false;
    auto bytes = n.node.stores().second->read((*e)->entry.content_hash);
    if (!bytes) return false;
    auto admission = authority::read::decode<schema::Admission>(std::optional<Bytes>(*bytes));
    return admission && admission->role == schema::MemberRole::member;
  }));
  auto read = run(commands::server::read_server_meta(*n.state, ns));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(run(channel_key(*n.state, ns, **read, "c1", 0)), o.state->cached_channel_key(ns_text, "c1", 0));

  // O's repair does not trust it to last and seals N a copy of its own.
  EXPECT_FALSE(wrote_copy(o, "c1", 0, n));
  ASSERT_NO_FATAL_FAILURE(repair_as(o));
  EXPECT_TRUE(wrote_copy(o, "c1", 0, n));
}

}  // namespace
}  // namespace quor::p2p::channelkeys
