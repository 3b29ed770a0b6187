// A member killed and started again is back in step with its server at once:
// what was written while it was away, what it had taken in just before, and
// what either side writes from then on, all without the periodic round (the
// tests set it an hour apart).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/schema_channel.h"
#include "formats/schema_channel.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/sync/task.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::sync::testing {
namespace {

using p2p::testing::Peer;
namespace schema = core::schema;
namespace runtime = platform::runtime;

class CatchUp : public p2p::testing::LoopbackServer {
 protected:
  void TearDown() override {
    stop_member();
    LoopbackServer::TearDown();
  }

  Context context(const Peer& p, runtime::Executor executor) {
    Timers t;
    t.tick = 1h;
    t.host_follow_up = 10ms;
    t.first_key_repair = 1h;
    t.key_repair_debounce = 1h;
    return Context{p.shell, p.state, std::move(executor), t};
  }

  // The member R, on a run time of its own, so that it can stop dead as a
  // killed process does: without a word to its peers. Its data folder stays.
  void start_member() {
    member_rt = std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.worker_threads = 2});
    member = std::make_unique<Peer>();
    auto node = member_rt->block_on(P2pNode::start(member_rt->executor(), home.path(), std::nullopt, std::nullopt));
    ASSERT_TRUE(node) << node.error().message();
    member->node = *node;
    auto created = state::AppState::create(*node, home.path(), {});
    ASSERT_TRUE(created) << created.error().chain();
    member->state = *created;
    member->shell = std::make_shared<platform::shell::RecordingShell>();
    member->shell->state().manage(member->state);
    auto doc = member->docs()->open(ns);
    ASSERT_TRUE(doc);
    if (*doc) member->server = **doc;
  }
  void run_member_sync() { spawn_message_sync_task(context(*member, member_rt->executor()), ns, {o.addr()}); }
  // Stops the member dead: its threads end, nothing more is sent or read.
  // What it held is kept to the end of the test, as a killed process's
  // sockets would not be closed with a word to the peers either.
  void kill_member() {
    member_rt->shutdown();
    dead.emplace_back(std::move(member_rt), std::move(member));
  }
  void stop_member() {
    if (!member) return;
    member->node.stores().first->shutdown();
    (void)member_rt->block_on(member->node.shutdown());
    member_rt->shutdown();
  }

  // A message into the server's conversation, by `p`.
  void say(Peer& p, const std::string& id) {
    auto conversation = content::writing_doc(*p.state, ns);
    ASSERT_TRUE(conversation);
    schema::MessageEnvelope envelope;
    envelope.text = id;
    p.write(*conversation, schema::message_key("c1", schema::now_millis(), p.device(), id),
            formats::json::write(envelope));
  }
  bool received(const Peer& p, const std::string& id) {
    return count_of(p, "message-received", "\"id\":\"" + id + "\"") > 0;
  }

  quor::testing::TempDir home;
  std::unique_ptr<runtime::Runtime> member_rt;
  std::unique_ptr<Peer> member;
  std::vector<std::pair<std::unique_ptr<runtime::Runtime>, std::unique_ptr<Peer>>> dead;
};

TEST_F(CatchUp, AMemberKilledAndStartedAgainIsBackInStepWithoutThePeriodicRound) {
  found();
  spawn_message_sync_task(context(o, rt.executor()), ns, {});
  start_member();
  ASSERT_FALSE(HasFatalFailure());
  take_up(*member);
  run_member_sync();
  say(o, "before");
  ASSERT_TRUE(eventually([&] { return received(*member, "before"); }));

  // Taken in by the member's store, then the member is killed before it
  // could tell anyone.
  const auto conversation = member->state->content_namespace(ns_text);
  ASSERT_TRUE(conversation);
  {
    schema::MessageEnvelope envelope;
    envelope.text = "kept";
    const std::string body = formats::json::write(envelope);
    auto hash = member->node.stores().second->add_bytes(as_bytes(body));
    ASSERT_TRUE(hash);
    ASSERT_TRUE(member->docs()->store()->write(
        *conversation, member->author(),
        as_bytes(schema::message_key("c1", schema::now_millis(), member->device(), "kept")), *hash, body.size()));
  }
  kill_member();

  for (const char* id : {"away-1", "away-2", "away-3"}) say(o, id);

  start_member();
  ASSERT_FALSE(HasFatalFailure());
  run_member_sync();
  // What was written while it was away, and what it kept.
  for (const char* id : {"away-1", "away-2", "away-3"})
    EXPECT_TRUE(eventually([&] { return received(*member, id); })) << id;
  EXPECT_TRUE(eventually([&] { return received(o, "kept"); }));

  // Live pushes flow both ways again: the owner's link to the killed member
  // still looks open to it, but must no longer be what it sends on.
  say(o, "after");
  EXPECT_TRUE(eventually([&] { return received(*member, "after"); }));
  say(*member, "reply");
  EXPECT_TRUE(eventually([&] { return received(o, "reply"); }));
}

}  // namespace
}  // namespace quor::p2p::sync::testing
