// Joining between application states on loopback, as the page does it: O
// creates a server, a channel and an invite through its own calls; the
// others join from what O hands out, directly or through the registry.
#include "src/commands/server/join.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/json/value.h"
#include "formats/schema_dto.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/joining/greeter.h"
#include "src/registry.h"
#include "src/short_invites.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/support/registry/local_registry.h"

namespace quor::commands::server {
namespace {

using p2p::testing::Peer;
namespace schema = core::schema;
using schema::dto::ChannelView;
using schema::dto::ServerView;

const std::vector<std::string> kInviteStages = {R"({"stage":"asking"})", R"({"stage":"dialling"})",
                                                R"({"stage":"carrier"})", R"({"stage":"negotiating"})",
                                                R"({"stage":"syncing"})"};

class JoinServer : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    registry = quor::testing::LocalRegistry::start(rt.executor());
    // Each state reads the registry's address when it is built.
    ::setenv(registry::kRegistryVariable, registry->url().c_str(), 1);
    LoopbackCommands::SetUp();
    o.node.greeter()->serve(o.shell);
    // Nodes here have no relay: the reachability wait is cut short.
    o.node.greeter()->set_limits({.online = std::chrono::milliseconds(20)});
    auto created = formats::json::read<ServerView>(std::string_view(call(o, "create_server", R"({"name":"home"})")));
    ASSERT_TRUE(created);
    ns_text = created->namespace_id;
    ASSERT_EQ(call(o, "create_channel", args(R"("name":"general","kind":"text")")).find("rejected"), std::string::npos);
    invite = invite_text();
  }
  void TearDown() override {
    ::unsetenv(registry::kRegistryVariable);
    // The server's tasks end before the nodes they read stop.
    for (Peer* p : {&o, &m, &n}) p->state->stop_sync_task(ns_text);
    LoopbackCommands::TearDown();
  }
  std::string args(const std::string& rest) { return R"({"namespaceId":")" + ns_text + "\"," + rest + "}"; }
  std::string invite_text() {
    const std::string answer = call(o, "create_invite", args(R"("role":"member","askFirst":false)"));
    auto parsed = formats::json::parse(answer);
    EXPECT_TRUE(parsed && parsed->find("ticket")) << answer;
    return parsed && parsed->find("ticket") ? std::string(parsed->find("ticket")->as_string()) : "";
  }
  std::string join(Peer& p, const std::string& pasted) {
    return call(p, "join_server", R"({"ticket":)" + formats::json::write(pasted) + "}");
  }
  // What `p` lists of O's server, once the channel has arrived.
  void sees_the_server(Peer& p) {
    auto listed = formats::json::read<std::vector<ServerView>>(std::string_view(call(p, "list_servers", "{}")));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().namespace_id, ns_text);
    EXPECT_EQ(listed->front().name, "home");
    EXPECT_TRUE(eventually([&] {
      auto channels = formats::json::read<std::vector<ChannelView>>(
          std::string_view(call(p, "list_channels", R"({"namespaceId":")" + ns_text + "\"}")));
      return channels && channels->size() == 1 && channels->front().name == "general";
    }));
  }
  std::optional<p2p::state::ServerRecord> record_of(Peer& p) {
    auto records = p.state->server_records();
    EXPECT_TRUE(records);
    for (const auto& r : *records)
      if (r.namespace_id == ns_text) return r;
    return std::nullopt;
  }

  std::unique_ptr<quor::testing::LocalRegistry> registry;
  std::string invite;
};

TEST_F(JoinServer, AnInviteJoinsWithEveryStageAndPinsTheOwner) {
  const std::string answer = join(n, " \n" + invite + "\n ");
  auto view = formats::json::read<ServerView>(std::string_view(answer));
  ASSERT_TRUE(view) << answer;
  EXPECT_EQ(view->namespace_id, ns_text);
  EXPECT_EQ(view->name, "home");
  EXPECT_EQ(view->owner_account, o.account());
  EXPECT_EQ(view->owner_node_id, o.device());
  EXPECT_FALSE(view->removed);
  EXPECT_FALSE(view->instance);
  EXPECT_EQ(n.emitted("join-progress"), kInviteStages);

  const auto record = record_of(n);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->owner_account, o.account());
  EXPECT_EQ(record->owner_node_id, o.device());
  EXPECT_EQ(record->name, "home");
  // The member entry reaches the owner, and the owner lists N.
  EXPECT_TRUE(eventually([&] {
    return call(o, "list_members", R"({"namespaceId":")" + ns_text + "\"}").find(n.account()) != std::string::npos;
  }));
  ASSERT_NO_FATAL_FAILURE(sees_the_server(n));

  // Already in: refused before any stage is sent.
  EXPECT_EQ(join(n, invite), "rejected: you are already in that server");
  EXPECT_EQ(n.emitted("join-progress").size(), kInviteStages.size());
}

TEST_F(JoinServer, TheServersTicketItselfJoinsWithoutAsking) {
  const auto ns = platform::docs::NamespaceId::parse(ns_text);
  ASSERT_TRUE(ns);
  auto ticket = p2p::invite::server_ticket(o.node, *ns);
  ASSERT_TRUE(ticket);
  auto view = formats::json::read<ServerView>(std::string_view(join(n, *ticket)));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->owner_account, o.account());
  EXPECT_EQ(n.emitted("join-progress"), std::vector<std::string>(kInviteStages.begin() + 1, kInviteStages.end()));
  // Recorded with its founder; the owner account comes from the metadata
  // the server's sync reads, not from anything this road was handed.
  const auto record = record_of(n);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->owner_node_id, o.device());
}

TEST_F(JoinServer, AShortCodeAndAPublishedNameLeadToTheInvite) {
  auto shared = run(registry::share_short_invite(*o.state, invite, std::nullopt, std::nullopt));
  ASSERT_TRUE(shared) << shared.error().chain();
  registry->publish("homebase", {.account = o.account(), .invite = invite_text(), .invite_id = "", .server = ns_text,
                                 .title = "home"});
  for (auto [who, pasted] : {std::pair{&m, shared->code}, std::pair{&n, std::string("  HomeBase\n")}}) {
    const std::string answer = join(*who, pasted);
    auto view = formats::json::read<ServerView>(std::string_view(answer));
    ASSERT_TRUE(view) << pasted << ": " << answer;
    EXPECT_EQ(view->namespace_id, ns_text);
    EXPECT_EQ(who->emitted("join-progress"), kInviteStages) << pasted;
    ASSERT_NO_FATAL_FAILURE(sees_the_server(*who));
  }
}

TEST_F(JoinServer, TextsThatLeadNowhereAreRefusedInTheirOwnWords) {
  struct Case {
    std::string pasted, answer;
  } cases[] = {
      {"this is not anything", "rejected: joining server"},
      {"quor-join:!!", "rejected: that invite is damaged"},
      // An instance's invite link goes to the instance; none listens here.
      {"http://127.0.0.1:1/i/AbC_12", "rejected: 127.0.0.1:1 could not be reached (nothing answered)"},
      {"nobody-at-home", "rejected: no server is called \u201cnobody-at-home\u201d"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(n, c.pasted), c.answer) << c.pasted;
  EXPECT_EQ(call(n, "join_server", "{}").find("rejected"), 0u);
  // Only the text taken for a ticket got as far as dialling.
  EXPECT_EQ(n.emitted("join-progress"), std::vector<std::string>{R"({"stage":"dialling"})"});
  auto records = n.state->server_records();
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

}  // namespace
}  // namespace quor::commands::server
