// Two accounts on one fake instance, each with its own state and stream: one
// makes a server with a private channel and invites the other, whose device
// gets the channel's key from the first one's; a message reaches both; a
// removal renews the key and shuts the removed account out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/recording.h"
#include "src/p2p/state/state.h"
#include "src/standard/channels.h"
#include "src/standard/members.h"
#include "src/standard/messages.h"
#include "src/standard/servers.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard {
namespace {

using namespace std::chrono_literals;
using quor::testing::standard::FakeInstance;

// One account's device: its own data directory, state and shell. The shell records the events it
// is given, so a test can check what the page would have been told.
struct Side {
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();

  // Searches everything recorded so far, so an event that arrived before the call is found too.
  // The fragment is matched as plain text within the payload.
  bool heard(std::string_view event, std::string_view fragment) const {
    for (const auto& [name, payload] : shell->emitted()) {
      if (name == event && payload.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

class StandardTwoAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeInstance::start(runtime.executor());
    for (Side* side : {&a, &b}) {
      side->state = quor::testing::make_state(side->dir.path());
      ASSERT_TRUE(side->state);
      // Connects the state to this side's shell. Without it, `heard` would have no events to
      // search.
      side->state->standard().serve(side->shell);
    }
  }
  void TearDown() override {
    for (Side* side : {&a, &b}) {
      auto& registry = side->state->standard().registry();
      // Servers are the only tie these tests create. Once they are forgotten, `stop_if_idle` can
      // end both streams.
      for (const auto& server : registry.servers()) registry.forget_server(server.id);
      stream::stop_if_idle(side->state->standard(), fake->url());
    }
  }
  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) runtime.block_on(platform::runtime::sleep(20ms));
    return done();
  }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  std::unique_ptr<FakeInstance> fake;
  Side a, b;
};

TEST_F(StandardTwoAccountsTest, AnInvitedMemberReadsThePrivateChannelUntilRemoved) {
  auto made = run(servers::create(*a.state, fake->url(), "Home"));
  ASSERT_TRUE(made) << made.error().display();
  auto record = a.state->standard().registry().server(*core::standard::ServerId::from_str(made->namespace_id));
  ASSERT_TRUE(record);
  // The member list is put into A's cache by hand, so it is there before the private channel is
  // created.
  a.state->standard().cache().put_members(record->id, fake->members(record->id));
  auto secret = run(channels::create(*a.state, *record, {.name = "secret", .is_private = true}));
  ASSERT_TRUE(secret) << secret.error().display();
  auto invite = run(servers::create_invite(*a.state, *record, {}));
  ASSERT_TRUE(invite) << invite.error().display();
  // Takes what follows the last slash, so a ticket ending in `/abc` gives `abc`. `join` receives
  // the instance's address separately and needs only this code.
  const std::string code = invite->ticket.substr(invite->ticket.rfind('/') + 1);

  ASSERT_TRUE(run(servers::join(*b.state, fake->url(), code)));
  auto b_record = b.state->standard().registry().server(record->id);
  ASSERT_TRUE(b_record);
  ASSERT_TRUE(run(channels::list(*b.state, *b_record)));  // as the page does on opening the server
  // A's device sees B join and hands over the key; B's channel turns readable.
  ASSERT_TRUE(eventually([&] { return b.state->cached_channel_key(record->id.as_str(), secret->id, 0).has_value(); }));
  // Holding the key is not enough: B's page must also be told that the channel can now be read.
  EXPECT_TRUE(eventually([&] { return b.heard("channel-created", R"("readable":true)"); }));

  // B sends, not A, so this also proves that the key B was handed works for writing. The sender's
  // own shell must hear the message as well.
  ASSERT_TRUE(run(messages::send_text(*b.state, *b_record, secret->id, "hello from b", std::nullopt, std::nullopt,
                                      std::nullopt)));
  for (const Side* side : {&a, &b}) {
    EXPECT_TRUE(eventually([&] { return side->heard("message-received", "hello from b"); }));
  }

  ASSERT_TRUE(run(members::remove(*a.state, *record, b.state->account_id())));
  EXPECT_TRUE(eventually([&] { return b.heard("server-access-lost", record->id.as_str()); }));
  EXPECT_TRUE(eventually([&] { return a.heard("member-removed", b.state->account_id()); }));
  // The channel began at epoch 0, whose key B was handed above. The removal has to move it to
  // epoch 1.
  EXPECT_TRUE(eventually([&] { return fake->channels(record->id).front().epoch == 1; }));
  // B keeps its record of the server, marked as removed, instead of losing it.
  EXPECT_TRUE(b.state->standard().registry().server(record->id)->removed);
  // A must hold the key of the new epoch, or it could not go on using the channel itself.
  EXPECT_TRUE(a.state->cached_channel_key(record->id.as_str(), secret->id, 1));
}

}  // namespace
}  // namespace quor::standard
