// An account's servers handed from one of its devices to another, as pairing
// and backups carry them: packed from servers.json, taken up on the other
// device, which then syncs the server from the packing one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/p2p/invite/handover.h"
#include "src/p2p/invite/invite.h"
#include "tests/src/p2p/peers_fixture.h"

namespace quor::p2p::testing {
namespace {

using invite::ServerHandover;

// A and B: two devices of one account.
class HandoverTest : public PeersTest {
 protected:
  Peer a, b;
};

TEST_F(HandoverTest, PackedOnOneDeviceTakenUpOnTheOther) {
  start(a);
  start(b, &a);
  auto made = a.docs()->create();
  ASSERT_TRUE(made);
  const std::string ns = made->id().to_string();
  ASSERT_TRUE(a.state->remember_server(ns, a.device()));
  ASSERT_TRUE(a.state->remember_server_name(ns, "home"));
  ASSERT_TRUE(a.state->set_pinned_owner_account(ns, a.account()));
  a.write(*made, "server/meta", "{}");
  // Left out: a record that names no document, silently; one whose document
  // is not held here, with a warning.
  ASSERT_TRUE(a.state->remember_server("not a namespace", std::nullopt));
  auto elsewhere = b.docs()->create();
  ASSERT_TRUE(elsewhere);
  const std::string gone = elsewhere->id().to_string();
  ASSERT_TRUE(a.state->remember_server(gone, std::nullopt));

  std::vector<ServerHandover> packed = invite::servers_for_handover(*a.state);
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].name, "home");
  EXPECT_EQ(packed[0].owner_node_id, a.device());
  EXPECT_EQ(packed[0].owner_account, a.account());
  EXPECT_EQ(count("could not pack this server for the new device"), 1u);
  EXPECT_EQ(count(gone), 1u);

  // B already knows `gone`; one bad ticket is warned about and the rest go on.
  ASSERT_TRUE(b.state->remember_server(gone, std::nullopt));
  std::vector<ServerHandover> sent = {{"not a ticket", "x", std::nullopt, std::nullopt}, packed[0]};
  auto again = packed[0];
  auto known_ticket = invite::server_ticket(b.node, elsewhere->id());
  ASSERT_TRUE(known_ticket);
  again.ticket = *known_ticket;
  sent.push_back(again);
  EXPECT_EQ(rt.block_on(invite::adopt_servers(*b.shell, *b.state, sent)), 1u);
  EXPECT_EQ(count("could not take up a server that came with the account"), 1u);
  EXPECT_EQ(b.state->server_name(ns), "home");
  EXPECT_EQ(b.state->pinned_owner(ns), a.device());
  EXPECT_EQ(b.state->pinned_owner_account(ns), a.account());
  // Its sync started with the packing device, which holds the entry.
  ASSERT_TRUE(eventually([&] {
    auto doc = b.docs()->open(made->id());
    return doc && *doc && b.holds(**doc, a.author(), "server/meta");
  }));
  EXPECT_EQ(rt.block_on(invite::adopt_servers(*b.shell, *b.state, {})), 0u);
}

}  // namespace
}  // namespace quor::p2p::testing
