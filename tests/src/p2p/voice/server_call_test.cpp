// Direct calls in a server whose document names its owner and members:
// removal obeyed only from who runs it, a room claim held back until the
// claimant's member entry arrives, and peer volumes by the members' accounts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/schema.h"
#include "src/p2p/sync/handler.h"
#include "tests/src/p2p/voice/voice_fixture.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using p2p::testing::Peer;
using quor::testing::audio::BufferHost;
using testing::ServerVoiceTest;

class ServerCallTest : public ServerVoiceTest {
 protected:
  const core::claim::LiveChannel room{"room-1", "Room", ""};
  Peer q;  // stopped by the fixture's teardown, so it outlives the body
  // Half a second of a tone into `host`'s microphone, at about speaking pace.
  void speak(BufferHost& host) {
    host.set_input(tone(1.0));
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(host.feed(960));
      rt.block_on(platform::runtime::sleep(5ms));
    }
  }
  bool all_listed(std::vector<Peer*> in) {
    std::vector<std::string> ids;
    for (Peer* p : in) ids.push_back(node_text(*p));
    for (Peer* p : in)
      if (!lists(*p, ns_text, room.id, ids)) return false;
    return true;
  }
};

// Who speaks is shown by the participants watcher alone. It sleeps while its
// device is in no call, so each call the device joins must wake it: the
// first after the start, and the next after a leave.
TEST_F(ServerCallTest, WhoSpeaksIsShownInEveryCallTheDeviceJoins) {
  const auto speaking_shown = [&](const Peer& who) {
    return count_of(o, "voice-participants", R"("nodeId":")" + node_text(who) + R"(","muted":false,"speaking":true)");
  };
  ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {node_text(m)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m}); }));
  speak(*host_m);
  EXPECT_TRUE(eventually([&] { return speaking_shown(m) > 0; }));

  voice(o).leave();
  ASSERT_TRUE(eventually([&] { return lists(m, ns_text, room.id, {node_text(m)}); }));
  ASSERT_TRUE(rt.block_on(voice(n).join(ns_text, room, {node_text(m)})));
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {node_text(m), node_text(n)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m, &n}); }));
  speak(*host_n);
  EXPECT_TRUE(eventually([&] { return speaking_shown(n) > 0; }));
}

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

// An admin removed from the server puts nobody out of a call any more: the
// admission O gave it stood only until the removal.
TEST_F(ServerCallTest, AnAdminRemovedFromTheServerPutsNobodyOut) {
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {node_text(o)})));
  ASSERT_TRUE(rt.block_on(voice(n).join(ns_text, room, {node_text(o), node_text(m)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m, &n}); }));
  const std::string admitted = core::schema::admit_key(m.account());
  o.write_record(admitted, o.state->sign_admission(ns_text, m.account(), core::schema::MemberRole::admin));
  const std::string removed = core::schema::removed_member_key(m.account());
  o.write_record(removed, core::schema::RemovedMember{core::schema::now_millis(), o.account()});
  ASSERT_TRUE(eventually([&] { return n.holds(*n.server, o.author(), admitted) && n.holds(*n.server, o.author(), removed); }));

  rt.block_on(voice(m).remove_from_channel(n.node.node_id(), ns_text, room.id));
  EXPECT_TRUE(eventually([&] { return count("ignoring a removal from somebody who does not run this server") == 1; }));
  EXPECT_EQ(voice(n).current().channel_id, room.id);
  EXPECT_TRUE(n.emitted("voice-removed").empty());
}

// The owner removes N from the server while all three talk: once the removal
// is handled, O and M neither list nor hear N nor send it their speech, and
// N's next claim to sit in the room is held back.
TEST_F(ServerCallTest, AMemberRemovedFromTheServerLeavesTheOthersRoom) {
  ASSERT_TRUE(rt.block_on(voice(o).join(ns_text, room, {})));
  ASSERT_TRUE(rt.block_on(voice(m).join(ns_text, room, {node_text(o)})));
  ASSERT_TRUE(rt.block_on(voice(n).join(ns_text, room, {node_text(o), node_text(m)})));
  ASSERT_TRUE(eventually([&] { return all_listed({&o, &m, &n}); }));
  speak(*host_n);
  ASSERT_TRUE(eventually([&] { return loudest(*host_m, 5) > 0.02f; }));
  // What M's speakers still hold of it plays out first.
  ASSERT_TRUE(eventually([&] { return loudest(*host_m, 50) < 0.001f; }));

  const std::string key = core::schema::removed_member_key(n.account());
  o.write_record(key, core::schema::RemovedMember{core::schema::now_millis(), o.account()});
  ASSERT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), key); }));
  for (Peer* p : {&o, &m}) {
    auto entry = p->server->get_exact(o.author(), as_bytes(key), false);
    ASSERT_TRUE(entry && *entry);
    const std::size_t shown = p->emitted("voice-participants").size();
    EXPECT_TRUE(rt.block_on(sync::handle_entry_as(ctx(*p), ns, (*entry)->entry, false)));
    EXPECT_TRUE(lists(*p, ns_text, room.id, {node_text(o), node_text(m)}));
    const auto events = p->emitted("voice-participants");
    ASSERT_GT(events.size(), shown);
    EXPECT_FALSE(events.back().contains(node_text(n))) << events.back();
    EXPECT_TRUE(events.back().contains(node_text(m))) << events.back();
  }
  EXPECT_EQ(voice(n).current().channel_id, room.id);  // nobody put N out of its own call

  // What N says now reaches nobody, and N hears nothing of the others.
  speak(*host_n);
  rt.block_on(platform::runtime::sleep(300ms));
  EXPECT_LT(loudest(*host_m, 100), 0.001f);
  speak(*host_o);
  EXPECT_TRUE(eventually([&] { return loudest(*host_m, 5) > 0.02f; }));  // O's speech went out
  EXPECT_LT(loudest(*host_n, 100), 0.001f);
  // Its next claim is weighed again, and held back.
  const std::size_t held = count("a room claim from a device not in that server; held back");
  voice(n).set_muted(true);
  ASSERT_TRUE(eventually([&] { return count("a room claim from a device not in that server; held back") >= held + 2; }));
  EXPECT_TRUE(lists(m, ns_text, room.id, {node_text(o), node_text(m)}));
  EXPECT_TRUE(lists(o, ns_text, room.id, {node_text(o), node_text(m)}));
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
  // No presence claim names M's account here: only the server's records do.
  EXPECT_EQ(command(o, "set_peer_volume", fmt::format(R"({{"accountId":"{}","volume":0}})", m.account())), "0.0");
  speak(*host_m);
  rt.block_on(platform::runtime::sleep(300ms));
  EXPECT_LT(loudest(*host_o, 100), 0.001f);
  EXPECT_EQ(command(o, "set_peer_volume", fmt::format(R"({{"accountId":"{}","volume":1}})", m.account())), "1.0");
  speak(*host_m);
  EXPECT_TRUE(eventually([&] { return loudest(*host_o, 5) > 0.02f; }));
}

}  // namespace
}  // namespace quor::p2p::voice
