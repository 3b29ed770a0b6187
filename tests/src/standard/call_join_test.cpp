// Joining a live room of a Standard server: which room is chosen, each way
// the instance's description of its call relay can fail, and a whole join
// through the media node double, against the fake instance and a real
// application state.
#include "src/standard/call_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/net/endpoint.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/recording.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/voice.h"
#include "src/standard/client.h"
#include "src/standard/live.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/standard/media_node.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::call {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;
using quor::testing::standard::MediaNode;
using namespace std::chrono_literals;

class StandardJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A started node: a join dials the media node from it.
    auto started = runtime.block_on(p2p::P2pNode::start(runtime.executor(), dir.path(), std::nullopt, std::nullopt));
    ASSERT_TRUE(started) << started.error().message();
    node = *started;
    auto created = p2p::state::AppState::create(node, dir.path(), {});
    ASSERT_TRUE(created) << created.error().chain();
    state = *created;
    fake = FakeInstance::start(runtime.executor());
    server = fake->add_server(state->account_id(), "Home").id;
    state->standard().registry().add_server(server, fake->url());
    const std::vector<cs::Channel> channels{{.id = "talk", .name = "talk", .kind = core::schema::ChannelKind::voice},
                                            {.id = "general", .name = "general"}};
    state->standard().cache().put_channels(server, channels);
    host = std::string(client::host_of(fake->url()));
  }
  void TearDown() override {
    if (node.endpoint().valid()) {
      EXPECT_TRUE(runtime.block_on(node.shutdown()));
    }
  }
  std::string join_error(std::optional<std::string> room, std::optional<std::string> name = std::nullopt) {
    const ServerRecord record{server, fake->url(), false};
    auto joined = runtime.block_on(join(*shell, *state, record, std::move(room), std::move(name)));
    return joined ? "joined" : joined.error().display();
  }
  std::size_t instance_reads() const { return fake->count("GET", "/v1/instance"); }
  std::string joined_text(const std::string& room) {
    const ServerRecord record{server, fake->url(), false};
    auto joined = runtime.block_on(join(*shell, *state, record, room, std::nullopt));
    if (!joined) return joined.error().display();
    std::string ids;
    for (const auto& participant : *joined) ids += participant.node_id + ";";
    return ids;
  }

  // The media node the instance describes, with `extra` listed before its
  // own address, and this device's voice service serving the shell as the
  // running application has it.
  void carry_calls(std::vector<std::string> extra = {}) {
    auto started = runtime.block_on(MediaNode::start(runtime.executor()));
    ASSERT_TRUE(started) << started.error().message();
    media_node = *std::move(started);
    auto media = media_node->media();
    media.addrs.insert(media.addrs.begin(), extra.begin(), extra.end());
    fake->set_media(media);
    auto& voice = state->voice();
    voice.serve(shell);
    voice.set_audio_host({audio});
    state->standard().serve(shell);
    shell->state().manage(state);
  }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  p2p::P2pNode node;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  cs::ServerId server;
  std::string host;
  std::shared_ptr<quor::testing::audio::BufferHost> audio =
      std::make_shared<quor::testing::audio::BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
          {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
  std::unique_ptr<MediaNode> media_node;
};

TEST_F(StandardJoinTest, TheRoomMustBeALiveRoomOrAVoiceChannel) {
  struct Row {
    std::string room;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{{"gone", "that room is not there any more"},
                                         {"general", "'general' is a text channel"}}) {
    EXPECT_EQ(join_error(row.room), row.error) << row.room;
  }
  // Refused before anything but the room list was asked.
  EXPECT_EQ(fake->sessions_issued(), 1u);
  EXPECT_EQ(instance_reads(), 1u);  // the sign-in's own
}

TEST_F(StandardJoinTest, TheCallRelayIsDescribedOnceAndEachFaultSaysWhat) {
  EXPECT_EQ(join_error("talk"), host + " does not carry calls");
  const auto reads = instance_reads();
  fake->set_media(cs::Media{.endpoint = "not-a-key", .addrs = {"127.0.0.1:9"}});
  // Nothing was kept of an instance without calls: asked again.
  EXPECT_EQ(join_error(std::nullopt, "   "), host + " gave a call address that is not one");
  EXPECT_EQ(instance_reads(), reads + 1);
  // Kept now, even though that join failed later.
  fake->set_media(cs::Media{.endpoint = state->device_id(), .addrs = {"no-port-here"}});
  EXPECT_EQ(join_error("talk"), host + " gave a call address that is not one");
  EXPECT_EQ(instance_reads(), reads + 1);
}

TEST_F(StandardJoinTest, AnAddressThatNamesNoPlaceIsPassedOver) {
  fake->set_media(cs::Media{.endpoint = state->device_id(), .addrs = {"no-port-here", "[]:5"}});
  EXPECT_EQ(join_error("talk"), "could not find where " + host + " carries calls");
  EXPECT_TRUE(shell->emitted().empty());  // no call state changed
}

// The whole way: the instance lists a name that does not resolve before the
// media node's address; the join connects to the node, the voice engine
// carries the call, and the instance's "room" event shows this device there.
TEST_F(StandardJoinTest, AJoinConnectsToTheMediaNodeAndTheVoiceEngineCarriesTheCall) {
  carry_calls({"nowhere.invalid:4433"});
  auto& voice = state->voice();
  const std::string ns = server.as_str();

  EXPECT_EQ(joined_text("talk"), state->device_id() + ";");
  const auto joins = [&] {
    std::vector<std::string> out;
    for (const auto& frame : media_node->carrier().frames_received()) {
      std::string text(frame.begin(), frame.end());
      if (text.find(R"("t":"join")") != std::string::npos) out.push_back(std::move(text));
    }
    return out;
  };
  ASSERT_EQ(joins().size(), 1u);
  EXPECT_NE(joins()[0].find(R"("room":"talk")"), std::string::npos) << joins()[0];
  EXPECT_NE(joins()[0].find(ns), std::string::npos) << joins()[0];
  EXPECT_EQ(voice.carried_channel(), std::pair(ns, std::string("talk")));
  EXPECT_EQ(voice.current().channel_id, "talk");
  EXPECT_EQ(audio->open_streams(), 2u);  // microphone and speakers
  EXPECT_TRUE(shell->wait_emitted("voice-state-changed", 1, 5s));

  // The room it is in already: no second connection and no new sign-in.
  const auto sessions = fake->sessions_issued();
  EXPECT_EQ(joined_text("talk"), state->device_id() + ";");
  EXPECT_EQ(joins().size(), 1u);
  EXPECT_EQ(fake->sessions_issued(), sessions);

  const std::string me = state->account_id();
  fake->publish(me, {.server = server,
                     .event = cs::Room{.id = "talk", .name = "talk", .host = me,
                                       .participants = {{.account = me, .device = state->device_id()}}}});
  stream::ensure(runtime.executor(), state, fake->url());
  for (int i = 0; i < 500 && !state->standard().live().room_of(ns, me); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(state->standard().live().room_of(ns, me), "talk");

  voice.leave();
  EXPECT_FALSE(voice.carried_channel());
  state->standard().registry().forget_server(server);
  stream::stop_if_idle(state->standard(), fake->url());
  runtime.block_on(media_node->stop());
}

// Another device opened the room first under its own name, so the room is
// as the instance answers it rather than as this device asked. Losing the
// instance's media connection ends the call: no VPS stands behind it to fall
// back on directly.
TEST_F(StandardJoinTest, TheInstanceNamesTheRoomAndLosingItsMediaConnectionEndsTheCall) {
  carry_calls();
  const std::string ns = server.as_str();
  auto bound = runtime.block_on(platform::net::Endpoint::bind(runtime.executor(), {}));
  ASSERT_TRUE(bound) << bound.error().message();
  platform::net::Endpoint other_endpoint = *bound;
  auto other = p2p::voice::Voice::create(runtime.executor(), other_endpoint, other_endpoint.node_id());
  const std::string other_device = platform::net::node_id_text(other_endpoint.node_id());
  auto dialled = runtime.block_on(other_endpoint.connect(media_node->addr(), std::string(cs::kMediaProtocol)));
  ASSERT_TRUE(dialled) << dialled.error().message();
  const core::claim::LiveChannel theirs{"talk", "Evening talk", other_device};
  ASSERT_TRUE(runtime.block_on(p2p::voice::forward::open_call_control(other, ns, theirs, *dialled, false)));

  const ServerRecord record{server, fake->url(), false};
  auto joined = runtime.block_on(join(*shell, *state, record, std::string("talk"), std::nullopt));
  ASSERT_TRUE(joined) << joined.error().display();
  auto& voice = state->voice();
  EXPECT_EQ(voice.current_room(), theirs);
  const auto rooms = state->standard().live().rooms(ns);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].id, "talk");
  EXPECT_EQ(rooms[0].name, "Evening talk");
  EXPECT_EQ(rooms[0].host, other_device);
  EXPECT_EQ(rooms[0].participants.size(), 2u);
  EXPECT_EQ(state->voice_label(), std::pair(std::string(), std::string("Evening talk")));
  EXPECT_FALSE(voice.carrier_for(ns));  // an instance is no server's host
  EXPECT_EQ(audio->open_streams(), 2u);

  media_node->carrier().drop_all();
  ASSERT_TRUE(shell->wait_emitted("voice-removed", 1, 20s));
  std::vector<std::string> removals;
  for (const auto& [event, payload] : shell->emitted())
    if (event == "voice-removed") removals.push_back(payload);
  EXPECT_EQ(removals, std::vector<std::string>{R"({"namespaceId":")" + ns + R"(","channelId":"talk","reason":"dropped"})"});
  EXPECT_FALSE(voice.current().channel_id);
  EXPECT_FALSE(voice.carried_channel());
  EXPECT_FALSE(voice.audio_running());
  // The engine lets its devices go as it winds down.
  EXPECT_TRUE(audio->wait_for_closed(2, 10s));
  EXPECT_EQ(audio->open_streams(), 0u);
  EXPECT_FALSE(state->voice_label());
  EXPECT_TRUE(voice.connected_peers().empty());  // nobody dialled instead

  other->leave();
  runtime.block_on(other_endpoint.close());
  state->standard().registry().forget_server(server);
  runtime.block_on(media_node->stop());
}

}  // namespace
}  // namespace quor::standard::call
