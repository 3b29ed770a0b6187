// A joined server whose details never come: O holds a document without
// metadata and a scripted greeter admits N to it. The wait is shortened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/commands/server/join.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/ticket.h"
#include "tests/src/p2p/loopback_server.h"
#include "tests/src/p2p/scripted_greeter.h"

namespace quor::commands::server {
namespace {

using p2p::testing::framed;
using p2p::testing::ScriptedGreeter;

// Checks what join_server leaves behind when it gets into a server whose metadata does not arrive.
// Set-up creates the bare document at O and a ticket for it. N then joins twice: with an invite
// that the scripted greeter answers, and with the document's ticket directly. Both must end in
// kMetaTimedOut, with the server's record and its sync task claim taken back, and the second join
// starts from what the first left.
class MetaNeverArrives : public p2p::testing::LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    auto created = o.docs()->create();
    ASSERT_TRUE(created);
    bare = created->id();
    auto ticket = p2p::invite::server_ticket(o.node, bare);
    ASSERT_TRUE(ticket);
    bare_ticket = *ticket;
  }
  std::string join(std::string pasted) {
    // The limit leaves room for about six pauses, so the metadata is looked for repeatedly before
    // the wait gives up.
    const JoinLimits limits{.redeem = {}, .meta = {.limit = std::chrono::milliseconds(300), .pause = std::chrono::milliseconds(50)}};
    auto joined = run(join_server(*n.shell, *n.state, std::move(pasted), limits));
    return joined ? "joined" : joined.error().display();
  }
  bool recorded(const std::string& id) {
    auto records = n.state->server_records();
    EXPECT_TRUE(records);
    for (const auto& r : *records)
      if (r.namespace_id == id) return true;
    return false;
  }

  platform::docs::NamespaceId bare;
  std::string bare_ticket;
};

TEST_F(MetaNeverArrives, TheJoinTimesOutAndLeavesNothingRunningOrRecorded) {
  // A record another step made stays through the clean-up.
  ASSERT_TRUE(n.state->remember_server("other-server", std::nullopt));
  // The reply is settled before the invite is built, so a made-up invite id and secret are enough
  // to be admitted with the bare document's ticket.
  ScriptedGreeter greeter(rt, framed(R"({"t":"admitted","ticket":")" + bare_ticket + "\"}"));
  const p2p::invite::JoinTicket invite{.namespace_id = bare.to_string(),
                                       .greeters = {p2p::invite::endpoint_addr(greeter.addr())},
                                       .invite_id = "inv",
                                       .secret = std::string(64, 'a'),
                                       .name = "home",
                                       .owner = o.account()};
  const std::vector<std::string> stages = {R"({"stage":"asking"})", R"({"stage":"dialling"})",
                                           R"({"stage":"carrier"})", R"({"stage":"negotiating"})"};
  EXPECT_EQ(join(p2p::invite::encode(invite)), kMetaTimedOut);
  EXPECT_EQ(n.emitted("join-progress"), stages);
  EXPECT_FALSE(recorded(bare.to_string()));  // the owner pin's record is taken back
  EXPECT_TRUE(recorded("other-server"));
  EXPECT_FALSE(n.state->sync_task_claimed(bare.to_string()));

  // The ticket itself: the same end, without asking.
  EXPECT_EQ(join(bare_ticket), kMetaTimedOut);
  // Events add up over both joins: four from the first and three from the second make seven.
  EXPECT_EQ(n.emitted("join-progress").size(), stages.size() + 3);
  EXPECT_FALSE(recorded(bare.to_string()));
  EXPECT_FALSE(n.state->sync_task_claimed(bare.to_string()));
  rt.block_on(greeter.close());
}

}  // namespace
}  // namespace quor::commands::server
