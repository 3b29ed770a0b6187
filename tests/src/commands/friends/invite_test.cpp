// Inviting a friend into a server: the invitation message in our half of the
// conversation, the admission a gated server needs first, and who may invite.
#include "src/commands/friends/invite.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/state/state.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/state/friend_record.h"

namespace quor::commands::friends {
namespace {

namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;

// Runs invite_friend on a node that owns a server and checks what it leaves behind: the message in
// the conversation with fred and the server's admissions. Tests befriend fred, change the server's
// metadata or ownership where needed, then invite and compare the answer. Both readers go through
// commands as well, so they see what the page would.
class InviteFriend : public commands::testing::OwnedServer {
 protected:
  void befriend(const std::string& account) {
    ASSERT_TRUE(state->remember_friend(quor::testing::friend_record(account, "fred")));
  }
  std::string invite(const std::string& account) {
    // Doubled braces are fmt's escape for a literal one; the single {} pairs take the server id
    // and the account.
    return call("invite_friend", fmt::format(R"({{"namespaceId":"{}","accountId":"{}"}})", ns_text, account));
  }
  // Reads fred's conversation whatever account was invited. An answer that doesn't parse fails the
  // test and counts as no messages.
  std::vector<schema::dto::MessageView> conversation() {
    auto listed = formats::json::read<std::vector<schema::dto::MessageView>>(
        std::string_view(call("list_direct_messages", fmt::format(R"({{"accountId":"{}"}})", fred.account_id()))));
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<schema::dto::MessageView>{});
  }
  // Left as raw JSON, since the tests need just "[]" or whether an account id occurs in it.
  std::string admissions() { return call("list_admissions", fmt::format(R"({{"namespaceId":"{}"}})", ns_text)); }

  MasterKey fred = MasterKey::generate();
};

TEST_F(InviteFriend, WritesAnInvitationCarryingTheServersTicket) {
  befriend(fred.account_id());
  // The command answers with the message it wrote, so a rejection fails to parse and stops the
  // test here.
  auto sent = formats::json::read<schema::dto::MessageView>(std::string_view(invite(fred.account_id())));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, schema::MessageKind::invite);
  EXPECT_EQ(sent->text, "Come and join home");
  EXPECT_EQ(sent->channel_id, "dm");
  EXPECT_EQ(sent->author_node_id, state->device_id());
  EXPECT_EQ(sent->id.size(), 32u);
  ASSERT_TRUE(sent->invite);
  // The invitation is a ticket in text form; decoding it shows that it opens this server, which
  // comparing text could not.
  EXPECT_EQ(*p2p::invite::namespace_of(*sent->invite), ns);
  // The stored message must equal the answer in every field, and be the sole one.
  EXPECT_EQ(conversation(), std::vector<schema::dto::MessageView>{*sent});
  // Not gated: nobody was admitted.
  EXPECT_EQ(admissions(), "[]");
}

TEST_F(InviteFriend, GatedServerAdmitsTheFriendFirst) {
  befriend(fred.account_id());
  // Changing the fixture's copy has no effect on the node by itself; the command sees the gate
  // once the metadata is written to the server's document.
  server.gated = true;
  ASSERT_TRUE(run(p2p::authority::write_server_meta(*state, ns, server, state->account_id())));
  // Asserted first, so that a refused invitation stops the test before the admissions are looked
  // at.
  ASSERT_NE(invite(fred.account_id()).find("\"kind\":\"invite\""), std::string::npos);
  EXPECT_NE(admissions().find(fred.account_id()), std::string::npos);
}

TEST_F(InviteFriend, RefusesWhoIsNoFriendOrMayNotInvite) {
  // The server is valid here and only the friendship is missing; in the next check it is the other
  // way round, so each refusal has one possible cause.
  EXPECT_EQ(invite(fred.account_id()), "rejected: not found: friend");
  befriend(fred.account_id());
  EXPECT_EQ(call("invite_friend", fmt::format(R"({{"namespaceId":"not a server","accountId":"{}"}})",
                                               fred.account_id())),
            "rejected: invalid server id");

  // Another account owns the server now; this one is a plain member.
  const MasterKey owner = MasterKey::generate();
  // Three things move the ownership: the new owner's device joins, that device writes metadata
  // naming its account, and the account is pinned as owner in this node's state.
  Device owner_device;
  join(owner, owner_device);
  put_record(owner_device.author, schema::kServerMetaKey, meta(owner_device, owner.account_id(), "home"));
  ASSERT_TRUE(state->set_pinned_owner_account(ns_text, owner.account_id()));
  EXPECT_EQ(invite(fred.account_id()),
            "rejected: permission denied: only a server's owner or an admin can invite people to it");
  // Made an admin, then removed: refused for the removal.
  put_admission(owner_device, owner.admit(ns_text, state->account_id(), schema::MemberRole::admin, 5));
  put_record(owner_device.author, schema::removed_member_key(state->account_id()),
             schema::RemovedMember{schema::now_millis(), owner.account_id()});
  EXPECT_EQ(invite(fred.account_id()), "rejected: permission denied: you have been removed from this server");
  // No refused attempt may leave a message behind, including those made after fred became a
  // friend.
  EXPECT_TRUE(conversation().empty());
}

}  // namespace
}  // namespace quor::commands::friends
