// Joining a live room of a Standard server up to the media node: which room
// is chosen, and each way the instance's description of its call relay can
// fail, against the fake instance and a real application state.
#include "src/standard/call_join.h"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "platform/shell/recording.h"
#include "src/p2p/state.h"
#include "src/standard/client.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::call {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;

class StandardJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    fake = FakeInstance::start(runtime.executor());
    server = fake->add_server(state->account_id(), "Home").id;
    state->standard().registry().add_server(server, fake->url());
    const std::vector<cs::Channel> channels{{.id = "talk", .name = "talk", .kind = core::schema::ChannelKind::voice},
                                            {.id = "general", .name = "general"}};
    state->standard().cache().put_channels(server, channels);
    host = std::string(client::host_of(fake->url()));
  }
  std::string join_error(std::optional<std::string> room, std::optional<std::string> name = std::nullopt) {
    const ServerRecord record{server, fake->url(), false};
    auto joined = runtime.block_on(join(*shell, *state, record, std::move(room), std::move(name)));
    return joined ? "joined" : joined.error().display();
  }
  std::size_t instance_reads() const { return fake->count("GET", "/v1/instance"); }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  cs::ServerId server;
  std::string host;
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

}  // namespace
}  // namespace quor::standard::call
