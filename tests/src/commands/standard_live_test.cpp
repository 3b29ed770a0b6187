// A live room on a Standard server through the voice commands, as the page
// calls them: the instance's media node carries it.
#include <gtest/gtest.h>

#include "src/p2p/voice/voice.h"
#include "src/standard/standard.h"
#include "tests/src/commands/node_call.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/standard/media_node.h"

namespace quor::commands {
namespace {

using quor::testing::standard::FakeInstance;
using quor::testing::standard::MediaNode;

// Joins a fake instance, a media node and scripted audio devices to the node under test, so the
// voice commands run whole without sound hardware.
class StandardLiveRoom : public testing::NodeCommandTest {
 protected:
  void SetUp() override {
    NodeCommandTest::SetUp();
    state->standard().serve(shell);
    fake = FakeInstance::start(rt.executor());
    // The fake instance assigns the server id, so the server is created there before the registry
    // can map that id to the instance's URL.
    server = fake->add_server(state->account_id(), "Home").id;
    state->standard().registry().add_server(server, fake->url());
    auto started = rt.block_on(MediaNode::start(rt.executor()));
    ASSERT_TRUE(started) << started.error().message();
    media_node = *std::move(started);
    fake->set_media(media_node->media());
    state->voice().serve(shell);
    state->voice().set_audio_host({audio});
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the media node may not have been
    // set yet.
    if (media_node) rt.block_on(media_node->stop());
    NodeCommandTest::TearDown();
  }
  // Builds the arguments around the namespace id. A non-empty rest has to begin with its own
  // comma, as in ,"name":"Den".
  std::string with(const std::string& rest) const {
    return R"({"namespaceId":")" + server.as_str() + "\"" + rest + "}";
  }
  // Counts the join messages the media node has received, by looking for their type in the raw
  // frames.
  std::size_t joins() const {
    std::size_t n = 0;
    for (const auto& frame : media_node->carrier().frames_received())
      if (std::string(frame.begin(), frame.end()).find(R"("t":"join")") != std::string::npos) ++n;
    return n;
  }

  std::shared_ptr<quor::testing::audio::BufferHost> audio =
      std::make_shared<quor::testing::audio::BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
          {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
  std::unique_ptr<FakeInstance> fake;
  std::unique_ptr<MediaNode> media_node;
  core::standard::ServerId server;
};

TEST_F(StandardLiveRoom, StartingAndJoiningGoThroughTheInstancesMediaNode) {
  const std::string ns = server.as_str();
  const std::string started = call("start_live_channel", with(R"(,"name":"Den")"));
  ASSERT_NE(started.find(R"("nodeId":")" + state->device_id()), std::string::npos) << started;
  const auto carried = state->voice().carried_channel();
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->first, ns);
  EXPECT_EQ(state->voice().current().namespace_id, ns);
  EXPECT_EQ(joins(), 1u);
  EXPECT_TRUE(shell->wait_emitted("voice-state-changed", 1, std::chrono::seconds(5)));

  // Joining the room it is in, which the instance now lists, asks nothing
  // more of the instance or the node.
  const std::string me = state->account_id();
  fake->set_rooms(server, {{.id = carried->second, .name = "Den", .host = me,
                            .participants = {{.account = me, .device = state->device_id()}}}});
  // Taken after the room list is set up, so the difference below covers the second join alone.
  const std::size_t asked = fake->requests().size();
  const std::string again = call("join_voice", with(R"(,"channelId":")" + carried->second + "\""));
  EXPECT_EQ(again, started);
  // Still one join frame in total: the device keeps its connection to the room instead of entering
  // twice.
  EXPECT_EQ(joins(), 1u);
  EXPECT_EQ(fake->requests().size(), asked + 1);  // the room list only

  EXPECT_EQ(call("leave_voice"), "null");
  // Leaving clears both views of the call, the carried channel and the current voice state.
  EXPECT_FALSE(state->voice().carried_channel());
  EXPECT_FALSE(state->voice().current().channel_id);
}

}  // namespace
}  // namespace quor::commands
