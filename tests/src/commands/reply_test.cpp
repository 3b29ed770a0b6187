/*
 * Fills reply records by hand and compares the JSON written from them with exact strings, so that
 * key names, key order and the spelling of numbers and nulls are all pinned. Only the writer
 * functions run, without a node, and the tests share no state. A key that is added, renamed or
 * moved in one of these replies shows up as a mismatch.
 */
#include "src/commands/reply.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quor::commands::reply {
namespace {

using formats::replies::ConnectionKind;

TEST(Replies, NodeStatusWritesEveryKeyInOrder) {
  NodeStatus s;
  s.node_id = "ab";
  s.bound_sockets = {"0.0.0.0:11204", "[::]:11204"};
  s.relay_connected = true;
  s.relays = {{"https://r.example/", true, std::nullopt}, {"https://s.example/", false, "refused"}};
  s.direct_addrs = {"192.168.1.2:11204"};
  s.relay_urls = {"https://r.example/"};
  s.online = true;
  s.dialable = true;
  // A server without a name keeps its key with null, and the id is written as it stands, without a
  // check of its form.
  s.servers = {{"ns1", "Chess club", 2}, {"not-an-id", std::nullopt, 0}};
  // Filled by position: enabled, port, portBound, autostartEnabled. Reordering those fields would
  // still compile where the types match.
  s.sync_host = {false, 11204, true, false};
  s.relay_url = "";
  EXPECT_EQ(node_status(s),
            R"({"nodeId":"ab","boundSockets":["0.0.0.0:11204","[::]:11204"],"relayConnected":true,)"
            R"("relays":[{"url":"https://r.example/","connected":true,"lastError":null},)"
            R"({"url":"https://s.example/","connected":false,"lastError":"refused"}],)"
            R"("directAddrs":["192.168.1.2:11204"],"relayUrls":["https://r.example/"],"online":true,"dialable":true,)"
            R"("servers":[{"namespaceId":"ns1","name":"Chess club","connectedPeers":2},)"
            R"({"namespaceId":"not-an-id","name":null,"connectedPeers":0}],)"
            R"("syncHost":{"enabled":false,"port":11204,"portBound":true,"autostartEnabled":false},"relayUrl":""})");
}

TEST(Replies, ConnectionGraphWritesPeersWithTheirKind) {
  ConnectionGraph g;
  g.node_id = "me";
  // Four lists of strings stand side by side here, each with its own value, so two of them swapped
  // would show.
  g.peers = {{"p1", ConnectionKind::kMixed, {"1.2.3.4:5"}, {"https://r/"}, {"other"}, {"ns"}, true},
             {"p2", ConnectionKind::kIdle, {}, {}, {}, {}, false}};
  EXPECT_EQ(connection_graph(g),
            R"({"nodeId":"me","relays":[],"dialable":false,"peers":[)"
            R"({"nodeId":"p1","kind":"mixed","directAddrs":["1.2.3.4:5"],"relayUrls":["https://r/"],)"
            R"("idleAddrs":["other"],"namespaceIds":["ns"],"inVoice":true},)"
            R"({"nodeId":"p2","kind":"idle","directAddrs":[],"relayUrls":[],"idleAddrs":[],"namespaceIds":[],"inVoice":false}]})");
}

TEST(Replies, SmallRecordsWriteAbsentValuesAsNull) {
  EXPECT_EQ(identity({"n", "a", "Laptop", false, "", std::nullopt, std::nullopt, {}}),
            R"({"nodeId":"n","accountId":"a","deviceName":"Laptop","usernameChosen":false,"username":"",)"
            R"("fullName":null,"avatarHash":null,"devices":[]})");
  EXPECT_EQ(pairing_offer({"quor-pair:x", true, 1700000000000}),
            R"({"ticket":"quor-pair:x","online":true,"expiresAt":1700000000000})");
  // The last number is the largest 64-bit unsigned value; written by way of a double it would lose
  // its final digits.
  EXPECT_EQ(redeemed_pairing({"a", 3, 18446744073709551615u}),
            R"({"accountId":"a","serversAdopted":3,"friendsAdopted":18446744073709551615})");
  core::schema::dto::InviteView invite;
  // Only the id is set, so the rest of the expected invite shows the defaults of the view.
  invite.id = "i1";
  EXPECT_EQ(created_invite({"quor-join:t", false, invite}),
            R"({"ticket":"quor-join:t","online":false,"invite":{"id":"i1","role":"member","approval":"ask",)"
            R"("issuedAt":0,"expiresAt":null,"maxUses":null,"uses":0,"revoked":false,"live":false}})");
}

TEST(Replies, StatusIsABareStringAndMapsMayBeEmpty) {
  EXPECT_EQ(member_status(core::schema::MemberStatus::kAway), R"("away")");
  EXPECT_EQ(member_status(core::schema::MemberStatus::kBusy), R"("busy")");
  EXPECT_EQ(last_seen({}), "{}");
  EXPECT_EQ(last_seen({{"acct", 1700000000123}}), R"({"acct":1700000000123})");
  EXPECT_EQ(peer_volumes({}), "{}");
}

TEST(Replies, VolumesAreShortestRoundTripFloatsAndNonFiniteIsNull) {
  // Widened to double, 0.1f would print as 0.10000000149011612; the shortest digits that read back
  // to the same float are 0.1. Whole values keep their ".0".
  EXPECT_EQ(peer_volumes({{"a", 0.1f}, {"b", 1.0f}, {"c", 0.3f}, {"d", 1.75f}, {"e", 16777216.0f}}),
            R"({"a":0.1,"b":1.0,"c":0.3,"d":1.75,"e":16777216.0})");
  // JSON has no NaN or infinity, so the key stays and its value becomes null.
  EXPECT_EQ(peer_volumes({{"x", std::numeric_limits<float>::quiet_NaN()},
                          {"y", std::numeric_limits<float>::infinity()},
                          {"z", 1e-7f}}),
            R"({"x":null,"y":null,"z":1e-7})");
}

}  // namespace
}  // namespace quor::commands::reply
