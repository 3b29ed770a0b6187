// Three nodes on loopback share one server: owner O, members M and N. M
// writes every claim to power it can sign for itself; O and N, judging the
// synced document each on its own, believe none of it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/schema.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/commands/server/join.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::authority {
namespace {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using namespace std::chrono_literals;

using AuthorityEndToEnd = p2p::testing::LoopbackServer;
using p2p::testing::Peer;

// What M signs for itself to claim power: a hand-over of its account to O,
// its own admission at admin, and `claimed` as its server metadata.
void claim_power(Peer& m, const Peer& o, const std::string& ns_text, const schema::ServerMeta& claimed) {
  m.write_record(schema::handover_key(m.account()), m.state->sign_handover(ns_text, o.account()));
  m.write_record(schema::admit_key(m.account()),
                 m.state->sign_admission(ns_text, m.account(), schema::MemberRole::admin));
  m.write_record(schema::kServerMetaKey, claimed);
}

TEST_F(AuthorityEndToEnd, AMemberCannotMakeItselfOwnerOrAdmin) {
  // O founds the server; M and N join and sync with O; each reads and pins
  // O's metadata.
  found();
  ASSERT_NO_FATAL_FAILURE(join_members());
  for (Peer* p : {&m, &n}) {
    auto read = run(commands::server::read_server_meta(*p->state, ns));
    ASSERT_TRUE(read && *read);
    ASSERT_EQ(p->state->pinned_owner_account(ns_text), o.account());
  }

  // M claims power: a hand-over of "its" server to O, an admission of itself
  // at admin, a rename that keeps O as owner, a channel and O's removal.
  const std::string handover_key = schema::handover_key(m.account());
  const std::string admit_key = schema::admit_key(m.account());
  const std::string channel_key = schema::channel_meta_key("c1");
  const std::string removal_key = schema::removed_member_key(o.account());
  schema::ServerMeta renamed = meta;
  renamed.name = "renamed by M";
  renamed.owner_account = o.account();
  claim_power(m, o, ns_text, renamed);
  schema::ChannelMeta channel;
  channel.name = "m's";
  channel.created_at = schema::now_millis();
  channel.created_by = m.device();
  m.write_record(channel_key, channel);
  m.write_record(removal_key, schema::RemovedMember{schema::now_millis(), m.account()});

  for (Peer* judge : {&o, &n}) {
    ASSERT_TRUE(eventually([&] {
      for (const std::string& key : {handover_key, admit_key, channel_key, removal_key,
                                     std::string(schema::kServerMetaKey), schema::member_key(m.account())})
        if (!judge->holds(*judge->server, m.author(), key)) return false;
      return true;
    })) << "M's entries did not reach " << (judge == &o ? "O" : "N");
    auto& state = *judge->state;
    const std::string founding = state.pinned_owner(ns_text).value_or("");
    ASSERT_EQ(founding, o.device());

    const auto lineage = run(owner_lineage(Stores::of(judge->node), ns, o.account(), founding));
    EXPECT_EQ(lineage, std::vector{o.account()});

    const std::size_t refused = count("ignoring an admission at a role only the owner may give");
    const AdmissionMap admitted = run(admissions(state, ns, o.account(), founding));
    EXPECT_FALSE(admitted.contains(m.account()));
    EXPECT_EQ(count("ignoring an admission at a role only the owner may give"), refused + 1);

    const std::size_t ignored = count("ignoring server metadata not signed by a device of the owning account");
    auto read = run(commands::server::read_server_meta(state, ns));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->name, meta.name);
    EXPECT_GT(count("ignoring server metadata not signed by a device of the owning account"), ignored);

    EXPECT_FALSE(run(runs_server(state, ns, **read, m.device(), channel, channel.created_at)));
    EXPECT_TRUE(run(is_member(state, ns, o.device())));
    EXPECT_TRUE(run(is_member(state, ns, m.device())));
    EXPECT_EQ(state.pinned_owner_account(ns_text), o.account());
  }
}

TEST_F(AuthorityEndToEnd, AForgedFoundingDeviceDoesNotTakeOverADeviceThatJoinsByInvite) {
  // O founds the server and M takes it up; N has not joined yet.
  found();
  take_up(m);
  ASSERT_TRUE(run(m.server->start_sync({o.addr()})));
  ASSERT_TRUE(run(o.server->start_sync({m.addr()})));

  // M plants what would make its own device the founding one for whoever
  // joins next: a hand-over from its account to O, its own admission at
  // admin, and the newest metadata naming O's account on M's device.
  const std::string handover_key = schema::handover_key(m.account());
  const std::string admit_key = schema::admit_key(m.account());
  schema::ServerMeta forged = meta;
  forged.name = "taken by M";
  forged.owner_node_id = m.device();
  claim_power(m, o, ns_text, forged);
  ASSERT_TRUE(eventually([&] {
    for (const std::string& key : {handover_key, admit_key, std::string(schema::kServerMetaKey),
                                   schema::member_key(m.account())})
      if (!o.holds(*o.server, m.author(), key)) return false;
    return true;
  })) << "M's entries did not reach O";

  // N joins by invite: only the owning account is pinned (as the invite
  // names it) before the document syncs from O.
  auto ticket = o.server->share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kId);
  ASSERT_TRUE(ticket) << ticket.error().message();
  auto imported = n.docs()->import_capability(ticket->capability);
  ASSERT_TRUE(imported) << imported.error().message();
  n.server = *imported;
  ASSERT_TRUE(n.state->remember_invited_server(ns_text, o.account()));
  ASSERT_TRUE(run(n.server->start_sync({o.addr()})));
  ASSERT_TRUE(eventually([&] {
    return n.holds(*n.server, o.author(), schema::kServerMetaKey) &&
           n.holds(*n.server, o.author(), schema::member_key(o.account())) &&
           n.holds(*n.server, m.author(), schema::kServerMetaKey) && n.holds(*n.server, m.author(), handover_key) &&
           n.holds(*n.server, m.author(), admit_key) && n.holds(*n.server, m.author(), schema::member_key(m.account()));
  })) << "the server did not reach N";

  // What the join does next: wait for the metadata, then pin its founding device.
  auto found_meta = run(commands::server::wait_for_server_meta(*n.state, ns, {}));
  ASSERT_TRUE(found_meta && *found_meta);
  EXPECT_EQ((*found_meta)->name, meta.name);
  EXPECT_EQ((*found_meta)->owner_node_id, o.device());
  ASSERT_TRUE(n.state->remember_server(ns_text, (*found_meta)->owner_node_id));
  EXPECT_EQ(n.state->pinned_owner(ns_text), o.device());
  EXPECT_EQ(n.state->pinned_owner_account(ns_text), o.account());

  // On N the server is O's: M is no earlier owner, no admin, and does not run it.
  const auto lineage = run(owner_lineage(Stores::of(n.node), ns, o.account(), o.device()));
  EXPECT_EQ(lineage, std::vector{o.account()});
  EXPECT_EQ(run(admitted_role(*n.state, ns, **found_meta, m.account())), schema::MemberRole::member);
  EXPECT_FALSE(run(admin_devices(Stores::of(n.node), ns, o.account(), o.device())).contains(m.device()));
  auto again = run(commands::server::read_server_meta(*n.state, ns));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->owner_node_id, o.device());
}

}  // namespace
}  // namespace quor::p2p::authority
