// Direct calls in a server whose document names its owner and members:
// removal obeyed only from who runs it, a room claim held back until the
// claimant's member entry arrives, and peer volumes by the members' accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/schema.h"
#include "tests/src/p2p/voice/voice_fixture.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using p2p::testing::Peer;
using testing::ServerVoiceTest;

class ServerCallTest : public ServerVoiceTest {
 protected:
  const core::claim::LiveChannel room{"room-1", "Room", ""};
  Peer q;  // stopped by the fixture's teardown, so it outlives the body
  bool all_listed(std::vector<Peer*> in) {
    std::vector<std::string> ids;
    for (Peer* p : in) ids.push_back(node_text(*p));
    for (Peer* p : in)
      if (!lists(*p, ns_text, room.id, ids)) return false;
    return true;
  }
};

TEST_F(ServerCallTest, OnlyWhoRunsTheServerPutsSomebodyOut) {
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {node_text(o)})));
  ASSERT_TRUE(rt.block_on(voice(n).join(ns_text, room, {node_text(o), node_text(m)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m, &n}); }));

  // M is a member, not an admin.
  rt.block_on(voice(m).remove_from_channel(n.node.node_id(), ns_text, room.id));
  EXPECT_TRUE(eventually([&] { return count("ignoring a removal from somebody who does not run this server") == 1; }));
  EXPECT_EQ(voice(n).current().channel_id, room.id);

  rt.block_on(voice(o).remove_from_channel(n.node.node_id(), ns_text, room.id));
  ASSERT_TRUE(n.shell->wait_emitted("voice-removed", 1, 20s));
  EXPECT_EQ(n.emitted("voice-removed").front(),
            fmt::format(R"({{"namespaceId":"{}","channelId":"room-1","reason":"removed"}})", ns_text));
  EXPECT_FALSE(voice(n).current().channel_id);
  EXPECT_FALSE(voice(n).audio_running());
  EXPECT_TRUE(eventually([&] { return all_listed({&o, &m}); }));
  // N hears nothing more: its engine closes the devices on a thread of its
  // own, after the removal has answered; once they are closed, O's speech
  // does not open them again.
  ASSERT_TRUE(eventually([&] { return host_n->open_streams() == 0; }));
  host_o->set_input(tone(1.0));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(host_o->feed(960));
  EXPECT_FALSE(host_n->play(960));
}

TEST_F(ServerCallTest, ARoomClaimIsBelievedOnceTheClaimantsMemberEntryArrives) {
  start(q);
  take_up(q, platform::docs::CapabilityKind::kWrite, false);
  serve_voice(q);
  ASSERT_TRUE(rt.block_on(q.server->start_sync({o.addr()})));
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(q).join(ns_text, room, {node_text(o)})));
  // Without its member entry Q is somewhere, but not in the room.
  ASSERT_TRUE(eventually([&] { return count("a room claim from a device not in that server; held back") >= 1; }));
  EXPECT_TRUE(lists(o, ns_text, room.id, {node_text(o)}));
  EXPECT_TRUE(voice(o).peer_state(q.node.node_id()).has_value());

  q.write_record(core::schema::member_key(q.account()), member_entry(q));
  ASSERT_TRUE(eventually([&] { return o.holds(*o.server, q.author(), core::schema::member_key(q.account())); }));
  // The held claim is tried again every 3 s and now holds.
  EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o), node_text(q)}); }));
  voice(q).leave();
  EXPECT_TRUE(eventually([&] { return lists(o, ns_text, room.id, {node_text(o)}); }));
}

TEST_F(ServerCallTest, PeerVolumesGoByTheAccountTheServerTiesEachDeviceTo) {
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {node_text(o)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m}); }));
  auto speak = [&] {
    host_m->set_input(tone(1.0));
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(host_m->feed(960));
      rt.block_on(platform::runtime::sleep(5ms));
    }
  };
  // No presence claim names M's account here: only the server's records do.
  EXPECT_EQ(command(o, "set_peer_volume", fmt::format(R"({{"accountId":"{}","volume":0}})", m.account())), "0.0");
  speak();
  rt.block_on(platform::runtime::sleep(300ms));
  EXPECT_LT(loudest(*host_o, 100), 0.001f);
  EXPECT_EQ(command(o, "set_peer_volume", fmt::format(R"({{"accountId":"{}","volume":1}})", m.account())), "1.0");
  speak();
  EXPECT_TRUE(eventually([&] { return loudest(*host_o, 5) > 0.02f; }));
}

}  // namespace
}  // namespace quor::p2p::voice
