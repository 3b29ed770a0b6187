// Published server names against the registry double: publishing with the
// invite behind the name, renaming, taking a name away, and what is refused
// before the registry is asked.
#include "src/commands/public_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/p2p/joining/greeter.h"
#include "formats/registry_service.h"
#include "src/registry.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/registry/local_registry.h"

namespace quor::commands::public_name {
namespace {

namespace schema = core::schema;

class PublicNames : public commands::testing::OwnedServer {
 protected:
  void SetUp() override {
    // The registry double has to run first, because its url goes into the environment, and both
    // are in place before the base SetUp runs.
    registry = quor::testing::LocalRegistry::start(rt.executor());
    ::setenv(quor::registry::kRegistryVariable, registry->url().c_str(), 1);
    OwnedServer::SetUp();
    // No relay here: the wait for one is cut short.
    if (node.greeter()) node.greeter()->set_limits({.online = std::chrono::milliseconds(20)});
  }
  void TearDown() override {
    // Reverse of SetUp: the base is torn down while the registry still runs, so that whatever it
    // may still send finds it there.
    OwnedServer::TearDown();
    registry.reset();
    ::unsetenv(quor::registry::kRegistryVariable);
  }
  // The name goes through the JSON writer, which adds the quotes and escapes, so the format has
  // none around it and outer spaces arrive unchanged.
  std::string publish(const std::string& name) {
    return call("publish_server_name", fmt::format(R"({{"namespaceId":"{}","name":{}}})", ns_text,
                                                   formats::json::write(name)));
  }
  std::string public_name() { return call("server_public_name", fmt::format(R"({{"namespaceId":"{}"}})", ns_text)); }
  std::string unpublish() { return call("unpublish_server_name", fmt::format(R"({{"namespaceId":"{}"}})", ns_text)); }
  std::vector<schema::dto::InviteView> live_invites() {
    auto listed = formats::json::read<std::vector<schema::dto::InviteView>>(
        std::string_view(call("list_invites", fmt::format(R"({{"namespaceId":"{}"}})", ns_text))));
    // A list that cannot be read still comes back empty, so a later check for no invites would
    // pass and this line alone reports the trouble.
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<schema::dto::InviteView>{});
  }

  std::unique_ptr<quor::testing::LocalRegistry> registry;
};

TEST_F(PublicNames, PublishesTheTrimmedLowerCaseNameBehindAnAskFirstInvite) {
  EXPECT_EQ(public_name(), "null");
  EXPECT_EQ(publish("  My-Server "), R"("my-server")");
  // Copied at once: back() is the latest request, and the calls below may add their own.
  const auto put = registry->requests().back();
  EXPECT_EQ(public_name(), R"("my-server")");
  const auto invites = live_invites();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].role, schema::MemberRole::member);
  EXPECT_EQ(invites[0].approval, schema::InviteApproval::ask);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/v1/servers/my-server");
  auto body = formats::json::read<quor::registry::PublishRequest>(std::string_view(put.body));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->server, ns_text);
  EXPECT_EQ(body->title, "home");
  // The id ties the published name to the one live invite, which a rename or an unpublish then
  // takes back.
  EXPECT_EQ(body->invite_id, invites[0].id);

  // The same name again: only the list is asked for, and no invite is made.
  const std::size_t before = registry->requests().size();
  EXPECT_EQ(publish("my-server"), R"("my-server")");
  EXPECT_EQ(registry->requests().size(), before + 1);
  EXPECT_EQ(live_invites().size(), 1u);
}

TEST_F(PublicNames, RenamingAndUnpublishingTakeTheOldInviteBack) {
  ASSERT_EQ(publish("first-name"), R"("first-name")");
  // Kept to tell the two invites apart: a count of one after the rename would also hold if the
  // first were reused.
  const std::string first_invite = live_invites().at(0).id;
  ASSERT_EQ(publish("second-name"), R"("second-name")");
  EXPECT_EQ(public_name(), R"("second-name")");
  auto invites = live_invites();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_NE(invites[0].id, first_invite);

  EXPECT_EQ(unpublish(), "null");
  EXPECT_EQ(public_name(), "null");
  EXPECT_TRUE(live_invites().empty());
  // Nothing published: nothing is deleted.
  const std::size_t before = registry->requests().size();
  EXPECT_EQ(unpublish(), "null");
  // The one request is the look at what is published; a delete would make it two.
  EXPECT_EQ(registry->requests().size(), before + 1);
}

TEST_F(PublicNames, ARefusedNameLeavesNoInviteBehind) {
  registry->publish("taken", {.account = "someone-else", .invite = "x", .invite_id = "", .server = "s", .title = "t"});
  EXPECT_EQ(publish("taken"), "rejected: the Quor Registry said: that name is taken");
  EXPECT_TRUE(live_invites().empty());
  EXPECT_EQ(public_name(), "null");
}

TEST_F(PublicNames, RefusedBeforeTheRegistryIsAsked) {
  const std::string rule = "rejected: a name is 3 to 32 lowercase letters, digits and single hyphens";
  // Lengths just outside the range (2 and 33), a double, a leading and a trailing hyphen, a letter
  // outside ASCII, and an inner space, which trimming does not take away.
  for (const std::string& name :
       std::vector<std::string>{"ab", "a--b", "-abc", "abc-", std::string(33, 'a'), "\u00e4bc", "a b"})
    EXPECT_EQ(publish(name), rule) << name;
  // The name "abc" passes the rule at its shortest length, so only the server id can be at fault.
  EXPECT_EQ(call("publish_server_name", R"({"namespaceId":"not a server","name":"abc"})"),
            "rejected: invalid server id");
  // Spaces alone count as no name, because the title is trimmed too.
  server.name = "   ";
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
  EXPECT_EQ(publish("abc"), "rejected: give the server a name of its own first");
  EXPECT_TRUE(registry->requests().empty());
}

TEST_F(PublicNames, TitleIsTheFirstSixtyFourCharacters) {
  server.name = std::string(6, ' ') + std::string(70, 'x') + "\u00e9";
  // Once the six spaces are trimmed this is the 64th character: 63 times x, then a letter of two
  // bytes in UTF-8. The title is thus 65 bytes long, and a cut at 64 bytes would split that
  // letter.
  server.name.replace(6 + 63, 1, "\u00e9");
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
  ASSERT_EQ(publish("long-one"), R"("long-one")");
  auto body = formats::json::read<quor::registry::PublishRequest>(std::string_view(registry->requests().back().body));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->title, std::string(63, 'x') + "\u00e9");
}

}  // namespace
}  // namespace quor::commands::public_name
