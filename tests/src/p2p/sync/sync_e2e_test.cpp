// Server sync between real nodes on loopback: what one installation writes
// reaches the others' pages, checked by each against the server's authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/claim.h"
#include "core/schema_channel.h"
#include "formats/schema_channel.h"
#include "tests/src/p2p/sync/three_nodes.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t with(const std::vector<std::string>& payloads, const std::string& part) {
  return std::count_if(payloads.begin(), payloads.end(), [&](const std::string& p) { return has(p, part); });
}

TEST_F(ThreeNodes, AMessageReachesAMemberAsItsWriterWroteIt) {
  found();
  start_owner();
  admit(m);
  ASSERT_TRUE(eventually([&] { return !m.events("doc-synced").empty(); }));

  // The page hears of no peers until neighbours come up.
  const auto first = m.events("peer-connectivity-changed");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "{\"namespaceId\":\"" + ns_text + "\",\"connectedPeerIds\":[],\"viaHostPeerIds\":[]}");
  EXPECT_TRUE(has(m.events("doc-synced")[0], "\"peer\":\"" + o.device() + "\""));

  // Two messages with one body: one content hash, two messages.
  schema::MessageEnvelope envelope;
  envelope.text = "ok @someone";
  envelope.mentions = {{m.account(), "someone"}, {"elsewhere", "nobody"}};
  const std::uint64_t now = schema::now_millis();
  o.write(schema::message_key("c1", now, o.device(), "first"), envelope);
  o.write(schema::message_key("c1", now + 1, o.device(), "second"), envelope);

  ASSERT_TRUE(eventually([&] { return m.events("message-received").size() >= 2; }));
  const auto got = m.events("message-received");
  for (const char* id : {"first", "second"}) {
    const auto it = std::find_if(got.begin(), got.end(),
                                 [&](const std::string& p) { return has(p, "\"id\":\"" + std::string(id) + "\""); });
    ASSERT_NE(it, got.end()) << id;
    EXPECT_TRUE(has(*it, "\"authorNodeId\":\"" + o.device() + "\"")) << *it;
    EXPECT_TRUE(has(*it, "\"mentions\":[{\"accountId\":\"" + m.account() + "\",\"name\":\"someone\"}]")) << *it;
    EXPECT_FALSE(has(*it, "backfill")) << *it;
  }
  EXPECT_TRUE(eventually([&] {
    return with(m.events("peer-connectivity-changed"), "\"connectedPeerIds\":[\"" + o.device() + "\"]") > 0;
  }));
}

TEST_F(ThreeNodes, ChannelsCountOnlyFromThoseWhoRunTheServerAndMembersShowTheirAdmittedRole) {
  found();
  start_owner();
  admit(m);
  ASSERT_TRUE(eventually([&] { return !m.events("server-updated").empty(); }));

  schema::ChannelMeta own;
  own.name = "m's";
  own.created_by = m.device();
  m.write(schema::channel_meta_key("by-m"), own);
  schema::ChannelMeta secret;
  secret.name = "secret";
  secret.created_by = o.device();
  secret.is_private = true;
  o.write(schema::channel_meta_key("by-o"), secret);

  ASSERT_TRUE(eventually([&] { return count("channel_id=by-m") > 0; }));
  ASSERT_TRUE(eventually([&] { return with(m.events("channel-created"), "\"id\":\"by-o\"") > 0; }));
  EXPECT_EQ(with(m.events("channel-created"), "\"private\":true,\"readable\":false"), 1u);
  EXPECT_EQ(with(o.events("channel-created"), "by-m"), 0u);
  EXPECT_EQ(with(m.events("channel-created"), "by-m"), 0u);

  // O sees M as the member it is.
  ASSERT_TRUE(eventually([&] { return with(o.events("member-updated"), "\"accountId\":\"" + m.account()) > 0; }));
  EXPECT_EQ(with(o.events("member-updated"), "\"role\":\"member\""), with(o.events("member-updated"), m.account()));
}

TEST_F(ThreeNodes, ARemovalByTheOwnerEndsTheRemovedMembersSyncAndOneByAMemberOnlyWarns) {
  found();
  start_owner();
  admit(m);
  admit(n);
  for (Installation* i : {&m, &n})
    ASSERT_TRUE(eventually([&] { return !i->events("server-updated").empty(); }));
  ASSERT_TRUE(eventually([&] { return with(m.events("member-updated"), n.account()) > 0; }));

  // N, a plain member, removes M: M stays.
  const std::size_t warned = count("ignoring member removal by a device that does not run the server");
  n.write(schema::removed_member_key(m.account()), schema::RemovedMember{schema::now_millis(), n.account()});
  ASSERT_TRUE(eventually([&] {
    return count("ignoring member removal by a device that does not run the server") > warned;
  }));
  EXPECT_TRUE(m.events("member-removed").empty());
  EXPECT_TRUE(m.state->sync_task_claimed(ns_text));

  // M is seen present; then O removes M.
  core::claim::Claim here;
  here.namespace_id = ns_text;
  here.account = m.account();
  here.issued_at = schema::now_millis();
  here.device_cert = m.state->device_cert();
  m.state->remember_presence(ns_text, here);
  const std::size_t from = m.shell->emitted().size();
  o.write(schema::removed_member_key(m.account()), schema::RemovedMember{schema::now_millis(), o.account()});

  ASSERT_TRUE(eventually([&] { return !m.events("server-access-lost").empty(); }));
  std::vector<std::string> order;
  const auto emitted = m.shell->emitted();
  for (std::size_t i = from; i < emitted.size(); ++i)
    if (emitted[i].first == "presence-changed" || emitted[i].first == "member-removed" ||
        emitted[i].first == "server-access-lost")
      order.push_back(emitted[i].first);
  EXPECT_EQ(order, (std::vector<std::string>{"presence-changed", "member-removed", "server-access-lost"}));
  EXPECT_EQ(m.events("server-access-lost")[0], "{\"namespaceId\":\"" + ns_text + "\"}");
  EXPECT_TRUE(eventually([&] { return !m.state->sync_task_claimed(ns_text); }));
  EXPECT_FALSE(m.state->presence_of(ns_text, m.account()));

  // N hears of it too, and keeps its own sync.
  ASSERT_TRUE(eventually([&] { return with(n.events("member-removed"), m.account()) > 0; }));
  EXPECT_TRUE(n.events("server-access-lost").empty());
  EXPECT_TRUE(n.state->sync_task_claimed(ns_text));
}

}  // namespace
}  // namespace quor::p2p::sync::testing
