// Server sync between real nodes on loopback: what one installation writes
// reaches the others' pages, checked by each against the server's authority.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/claim.h"
#include "core/schema_channel.h"
#include "formats/schema_channel.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/sync/peers.h"
#include "src/p2p/sync/task.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::sync::testing {
namespace {

using p2p::testing::Peer;
namespace schema = core::schema;

std::size_t with(const std::vector<std::string>& payloads, const std::string& part) {
  return std::count_if(payloads.begin(), payloads.end(), [&](const std::string& p) { return p.contains(part); });
}

class SyncEndToEnd : public p2p::testing::LoopbackServer {
 protected:
  // Each installation runs the server's sync task: O from the start, with
  // nobody to sync with yet, a member with O as it takes the server up.
  Context context(const Peer& p) {
    Timers t;
    t.tick = 200ms;  // retries the backlog often; no test waits for it
    t.host_follow_up = 10ms;
    t.first_key_repair = 1h;
    t.key_repair_debounce = 1h;
    return Context{p.shell, p.state, rt.executor(), t};
  }
  void start_owner() { spawn_message_sync_task(context(o), ns, {}); }
  void admit(Peer& member) {
    take_up(member);
    spawn_message_sync_task(context(member), ns, {o.addr()});
  }
  // O starts its sync, writes `text` into the server's conversation, and M's
  // page must hear of it.
  void owner_starts_and_reaches_m(const std::string& text) {
    start_owner();
    ASSERT_TRUE(eventually([&] { return o.state->content_namespace(ns_text).has_value(); }));
    auto conversation = content::writing_doc(*o.state, ns);
    ASSERT_TRUE(conversation);
    schema::MessageEnvelope envelope;
    envelope.text = text;
    o.write(*conversation, schema::message_key("c1", schema::now_millis(), o.device(), "m1"),
            formats::json::write(envelope));
    ASSERT_TRUE(m.shell->wait_emitted("message-received", 1, 30s));
    EXPECT_TRUE(m.emitted("message-received")[0].contains("\"text\":\"" + text + "\""));
  }
};

TEST_F(SyncEndToEnd, AMessageReachesAMemberAsItsWriterWroteIt) {
  found();
  start_owner();
  admit(m);
  ASSERT_TRUE(eventually([&] { return !m.emitted("doc-synced").empty(); }));

  // The page hears of no peers until neighbours come up.
  const auto first = m.emitted("peer-connectivity-changed");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], "{\"namespaceId\":\"" + ns_text + "\",\"connectedPeerIds\":[],\"viaHostPeerIds\":[]}");
  EXPECT_TRUE(m.emitted("doc-synced")[0].contains("\"peer\":\"" + o.device() + "\""));

  // Two messages with one body: one content hash, two messages.
  schema::MessageEnvelope envelope;
  envelope.text = "ok @someone";
  envelope.mentions = {{m.account(), "someone"}, {"elsewhere", "nobody"}};
  const std::uint64_t now = schema::now_millis();
  o.write_record(schema::message_key("c1", now, o.device(), "first"), envelope);
  o.write_record(schema::message_key("c1", now + 1, o.device(), "second"), envelope);

  ASSERT_TRUE(eventually([&] { return m.emitted("message-received").size() >= 2; }));
  const auto got = m.emitted("message-received");
  for (const char* id : {"first", "second"}) {
    const auto it = std::find_if(got.begin(), got.end(),
                                 [&](const std::string& p) { return p.contains("\"id\":\"" + std::string(id) + "\""); });
    ASSERT_NE(it, got.end()) << id;
    EXPECT_TRUE(it->contains("\"authorNodeId\":\"" + o.device() + "\"")) << *it;
    EXPECT_TRUE(it->contains("\"mentions\":[{\"accountId\":\"" + m.account() + "\",\"name\":\"someone\"}]")) << *it;
    EXPECT_FALSE(it->contains("backfill")) << *it;
  }
  EXPECT_TRUE(eventually([&] {
    return with(m.emitted("peer-connectivity-changed"), "\"connectedPeerIds\":[\"" + o.device() + "\"]") > 0;
  }));
}

TEST_F(SyncEndToEnd, ChannelsCountOnlyFromThoseWhoRunTheServerAndMembersShowTheirAdmittedRole) {
  found();
  start_owner();
  admit(m);
  ASSERT_TRUE(eventually([&] { return !m.emitted("server-updated").empty(); }));

  schema::ChannelMeta own;
  own.name = "m's";
  own.created_by = m.device();
  m.write_record(schema::channel_meta_key("by-m"), own);
  schema::ChannelMeta secret;
  secret.name = "secret";
  secret.created_by = o.device();
  secret.is_private = true;
  o.write_record(schema::channel_meta_key("by-o"), secret);

  ASSERT_TRUE(eventually([&] { return count("channel_id=by-m") > 0; }));
  ASSERT_TRUE(eventually([&] { return with(m.emitted("channel-created"), "\"id\":\"by-o\"") > 0; }));
  EXPECT_EQ(with(m.emitted("channel-created"), "\"private\":true,\"readable\":false"), 1u);
  EXPECT_EQ(with(o.emitted("channel-created"), "by-m"), 0u);
  EXPECT_EQ(with(m.emitted("channel-created"), "by-m"), 0u);

  // O sees M as the member it is.
  ASSERT_TRUE(eventually([&] { return with(o.emitted("member-updated"), "\"accountId\":\"" + m.account()) > 0; }));
  EXPECT_EQ(with(o.emitted("member-updated"), "\"role\":\"member\""), with(o.emitted("member-updated"), m.account()));
}

TEST_F(SyncEndToEnd, ARemovalByTheOwnerEndsTheRemovedMembersSyncAndOneByAMemberOnlyWarns) {
  found();
  start_owner();
  admit(m);
  admit(n);
  for (Peer* i : {&m, &n})
    ASSERT_TRUE(eventually([&] { return !i->emitted("server-updated").empty(); }));
  ASSERT_TRUE(eventually([&] { return with(m.emitted("member-updated"), n.account()) > 0; }));

  // N, a plain member, removes M: M stays.
  const std::size_t warned = count("ignoring member removal by a device that does not run the server");
  n.write_record(schema::removed_member_key(m.account()), schema::RemovedMember{schema::now_millis(), n.account()});
  ASSERT_TRUE(eventually([&] {
    return count("ignoring member removal by a device that does not run the server") > warned;
  }));
  EXPECT_TRUE(m.emitted("member-removed").empty());
  EXPECT_TRUE(m.state->sync_task_claimed(ns_text));

  // M is seen present; then O removes M.
  core::claim::Claim here;
  here.namespace_id = ns_text;
  here.account = m.account();
  here.issued_at = schema::now_millis();
  here.device_cert = m.state->device_cert();
  m.state->remember_presence(ns_text, here);
  const std::size_t from = m.shell->emitted().size();
  o.write_record(schema::removed_member_key(m.account()), schema::RemovedMember{schema::now_millis(), o.account()});

  ASSERT_TRUE(eventually([&] { return !m.emitted("server-access-lost").empty(); }));
  // Claims of the other members may land in the same moments, each with a
  // presence change of its own: a run of them counts as one.
  std::vector<std::string> order;
  const auto emitted = m.shell->emitted();
  for (std::size_t i = from; i < emitted.size(); ++i) {
    const std::string& name = emitted[i].first;
    if (name != "presence-changed" && name != "member-removed" && name != "server-access-lost") continue;
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"presence-changed", "member-removed", "server-access-lost"}));
  EXPECT_EQ(m.emitted("server-access-lost")[0], "{\"namespaceId\":\"" + ns_text + "\"}");
  EXPECT_TRUE(eventually([&] { return !m.state->sync_task_claimed(ns_text); }));
  EXPECT_FALSE(m.state->presence_of(ns_text, m.account()));

  // N hears of it too, and keeps its own sync.
  ASSERT_TRUE(eventually([&] { return with(n.emitted("member-removed"), m.account()) > 0; }));
  EXPECT_TRUE(n.emitted("server-access-lost").empty());
  EXPECT_TRUE(n.state->sync_task_claimed(ns_text));
}

TEST_F(SyncEndToEnd, AMessageWhosePushFoundNobodyArrivesWithinATick) {
  found();
  // O's server document is live, but O runs no sync task yet: M meets O on
  // the server document, while its first round of the conversation finds
  // none at O. M has written no member entry, so O will not look for M.
  ASSERT_TRUE(run(o.server->start_sync({})));
  take_up(m, platform::docs::CapabilityKind::kWrite, false);
  spawn_message_sync_task(context(m), ns, {o.addr()});
  ASSERT_TRUE(m.shell->wait_emitted("server-updated", 1, 30s));
  ASSERT_TRUE(eventually([&] { return !m.state->namespace_peer_ids(ns_text).empty(); }));
  // O's message is pushed to nobody; M's next tick syncs the conversation.
  owner_starts_and_reaches_m("late");
}

TEST_F(SyncEndToEnd, AMemberWhoseJoinFoundNobodyMeetsTheOwnerAtALaterTick) {
  found();
  // M starts first, with O's address, while O syncs nothing: M's join of
  // the server's broadcast finds nobody, so no neighbour is ever reported.
  take_up(m, platform::docs::CapabilityKind::kWrite, false);
  spawn_message_sync_task(context(m), ns, {o.addr()});
  ASSERT_TRUE(eventually([&] { return !m.emitted("peer-connectivity-changed").empty(); }));
  owner_starts_and_reaches_m("anyone there");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(eventually([&] { return !m.state->namespace_peer_ids(ns_text).empty(); }));
}


TEST_F(SyncEndToEnd, AnEntryWhoseContentCameLaterIsTakenUpAtATick) {
  found();
  start_owner();
  admit(m);
  ASSERT_TRUE(eventually([&] { return !m.emitted("doc-synced").empty(); }));

  // O renames the server with an entry whose content O itself lacks: M
  // receives it, cannot fetch its content, and keeps it waiting.
  schema::ServerMeta renamed = meta;
  renamed.name = "renamed";
  const std::string bytes = formats::json::write(renamed);
  auto secret = o.server->secret();
  ASSERT_TRUE(secret && *secret);
  const std::string key(schema::kServerMetaKey);
  platform::docs::Entry e{ns, o.author(), Bytes(key.begin(), key.end()), schema::now_millis() * 1000,
                core::blake3::hash(as_bytes(bytes)), bytes.size()};
  ASSERT_TRUE(o.docs()->store()->insert(platform::docs::SignedEntry::sign(e, **secret, o.node.identity().author())));
  ASSERT_TRUE(eventually([&] { return count("server meta content not available yet") > 0; }));
  EXPECT_EQ(with(m.emitted("server-updated"), "\"renamed\""), 0u);

  // The content reaches M some other way, which raises no event: a tick
  // offers the waiting entry again.
  ASSERT_TRUE(m.node.stores().second->add_bytes(as_bytes(bytes)));
  EXPECT_TRUE(eventually([&] { return with(m.emitted("server-updated"), "\"renamed\"") > 0; }));
}

TEST_F(SyncEndToEnd, AFailedRoundIsTriedAgainWithAConnectedPeerAtMostThreeTimes) {
  found();
  take_up(m);
  // O's entry M has not seen: no sync runs on either side, so only the
  // round tried again can bring it.
  o.write(*o.server, "later/one", "from o");
  m.node.endpoint().add_node_addr(o.addr());
  Context ctx = context(m);
  ctx.timers.round_retry_after = 10ms;
  ctx.timers.round_retry_spread = 0ms;
  const core::crypto::PublicKey peer = o.node.node_id();
  RoundAttempts attempts;

  // A peer that is not connected in the server is not tried, nor counted.
  retry_round_later(ctx, ns, peer, attempts);
  EXPECT_TRUE(attempts.empty());

  m.state->add_namespace_peer(ns_text, o.device());
  retry_round_later(ctx, ns, peer, attempts);
  EXPECT_EQ(attempts[peer], 1u);
  EXPECT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), "later/one"); }));

  for (int i = 0; i < 3; ++i) retry_round_later(ctx, ns, peer, attempts);
  EXPECT_EQ(attempts[peer], kMaxRoundRetries);  // the fourth and later were not scheduled
  attempts.erase(peer);  // the owner's reset after a good round
  retry_round_later(ctx, ns, peer, attempts);
  EXPECT_EQ(attempts[peer], 1u);
}

}  // namespace
}  // namespace quor::p2p::sync::testing
