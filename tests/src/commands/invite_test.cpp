// The invite commands between three nodes on loopback: owner O, M (an admin
// where a test makes it one) and member N, each through its own shell.
#include <gtest/gtest.h>

#include "core/standard.h"
#include "formats/schema.h"
#include "formats/schema_dto.h"
#include "src/commands/reply.h"
#include "src/p2p/invite/lookup.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/joining/greeter.h"
#include "src/standard/standard.h"
#include "tests/src/commands/loopback_commands.h"

namespace quor::commands::invite {
namespace {

using p2p::testing::Peer;
namespace schema = core::schema;
using schema::dto::InviteView;

// Calls the invite commands as JSON through each peer's shell and checks three things against each
// other: the reply, the ticket decoded from its text, and the record in the server documents. The
// reply to create_invite is read into Created through the Record specialization, so the two must
// name the same fields. The fixture founds a server at O and joins M and N before each test; its
// helpers put the server's id into the arguments. A refusal comes back as plain text after
// "rejected: ", and tests compare it word for word. Tests that look at one peer's writes from
// another first wait for them to sync.
struct Created {
  std::string ticket;
  bool online = false;
  InviteView invite;
};

}  // namespace
}  // namespace quor::commands::invite

namespace quor::formats::json {
// A specialization must be declared in the namespace of its template, so the test's own namespaces
// are closed here and opened again below. Created can still be named from outside, because members
// of an unnamed namespace are visible in the one around it.
template <>
struct Record<commands::invite::Created> {
  using T = commands::invite::Created;
  static constexpr std::string_view name = "Created";
  static constexpr auto fields =
      std::tuple{required("ticket", &T::ticket), required("online", &T::online), required("invite", &T::invite)};
};
}  // namespace quor::formats::json

namespace quor::commands::invite {
namespace {

class InviteCommands : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    // The base set-up comes first: the loop below already needs the peers' nodes and greeters.
    LoopbackCommands::SetUp();
    // Nodes here have no relay: the reachability wait is cut short.
    for (Peer* p : {&o, &m, &n}) p->node.greeter()->set_limits({.online = std::chrono::milliseconds(20)});
    // The server has to exist before anybody can join it. A failed ASSERT returns only from the
    // function it stands in, so without these wrappers set-up would carry on after a failed step.
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
  }
  // The rest is the text of further JSON members without a leading comma, and must not be empty,
  // or the object would end in a stray comma. Calls that need the server id alone therefore write
  // their own object.
  std::string args(const std::string& rest) { return R"({"namespaceId":")" + ns_text + "\"," + rest + "}"; }
  // A refusal is not JSON, so it fails the read, is printed as the failure and gives nullopt. The
  // expectation is non-fatal because ASSERT cannot be used in a function that returns a value;
  // callers assert on the result before they use it.
  std::optional<Created> create(Peer& p, const std::string& rest) {
    const std::string answer = call(p, "create_invite", args(rest));
    auto created = formats::json::read<Created>(std::string_view(answer));
    EXPECT_TRUE(created) << answer;
    if (!created) return std::nullopt;
    return *created;
  }
  // An unreadable answer also gives an empty list, but with a failure recorded, so a test that
  // expects no invites does not pass on a refusal.
  std::vector<InviteView> listed(Peer& p) {
    const std::string answer = call(p, "list_invites", R"({"namespaceId":")" + ns_text + "\"}");
    auto views = formats::json::read<std::vector<InviteView>>(std::string_view(answer));
    EXPECT_TRUE(views) << answer;
    return views ? *views : std::vector<InviteView>();
  }
  // The record as the server document holds it, as `p` finds it.
  std::optional<schema::InviteRecord> record_on(Peer& p, const std::string& id) {
    // The stores are those of p, while the account and device passed to find are O's whoever p is,
    // since O owns the server.
    p2p::authority::Reading reading(p2p::authority::Stores::of(p.node), ns);
    return run(p2p::invite::find(reading, id, o.account(), o.device()));
  }
};

// Several rows break more than one rule, so the answer shows which check speaks first. N asking
// for an owner invite hears that it does not run the server; O asking for the same hears about
// ownership. On a Standard server, asking first is refused before the unreachable address is
// tried.
TEST_F(InviteCommands, RefusalsInTheirOrderAndWords) {
  make_m_admin();
  const std::string standard = "std-0123456789abcdef0123456789abcdef";
  // Nothing listens on port 1: the Standard roads that are live say so.
  o.state->standard().registry().add_server(*core::standard::ServerId::from_str(standard), "http://127.0.0.1:1");
  const std::string unreachable = "rejected: 127.0.0.1:1 could not be reached (nothing answered)";
  const std::string member = R"("role":"member","askFirst":false)";
  const std::string not_running = "rejected: permission denied: only the people running this server can manage its invites";
  struct Case {
    Peer* by;
    std::string command;
    std::string args;
    std::string answer;
  } cases[] = {
      {&o, "create_invite", R"({"namespaceId":")" + standard + "\"," + member + "}", unreachable},
      {&o, "create_invite", R"({"namespaceId":")" + standard + R"(","role":"member","askFirst":true})",
       "rejected: a Standard server's invites let people straight in; asking first is not here yet"},
      {&o, "list_invites", R"({"namespaceId":")" + standard + "\"}", unreachable},
      {&o, "revoke_invite", R"({"namespaceId":")" + standard + R"(","inviteId":"x"})", unreachable},
      {&o, "list_invites", R"({"namespaceId":"nope"})", "rejected: invalid server id"},
      {&n, "create_invite", args(R"("role":"owner","askFirst":false)"), not_running},
      {&n, "list_invites", R"({"namespaceId":")" + ns_text + "\"}", not_running},
      {&n, "revoke_invite", args(R"("inviteId":"x")"), not_running},
      {&o, "create_invite", args(R"("role":"owner","askFirst":false)"),
       "rejected: handing over ownership is a different thing to inviting someone"},
      {&m, "create_invite", args(R"("role":"admin","askFirst":false)"),
       "rejected: permission denied: only the server owner can invite somebody in to help run it"},
      {&o, "create_invite", args(member + R"(,"maxUses":0)"), "rejected: an invite that admits nobody is not an invite"},
      {&o, "revoke_invite", args(R"("inviteId":"missing")"), "rejected: not found: invite"},
  };
  // The expectation is non-fatal, so every row runs, and the printed command and arguments tell
  // which one went wrong.
  for (auto& c : cases) EXPECT_EQ(call(*c.by, c.command, c.args), c.answer) << c.command << " " << c.args;
  // Nothing was written by the refused calls.
  EXPECT_TRUE(listed(o).empty());
}

TEST_F(InviteCommands, ANewInviteAndItsTicket) {
  // A second admin device is needed for the ticket to name a greeter besides O.
  make_m_admin();
  // The minutes given are the largest 64-bit number, 2^64 - 1. Turned into milliseconds and added
  // to the present time they would overflow; the expiry expected below is that same maximum, so
  // the sum stops there instead of wrapping round to a time already past.
  const auto created = create(o, R"("role":"member","askFirst":false,"expiresInMinutes":18446744073709551615,"maxUses":3)");
  ASSERT_TRUE(created);
  // Without a relay the 20 ms wait runs out. That does not fail the call: the invite is made and
  // the reply says the node is not online.
  EXPECT_FALSE(created->online);
  const InviteView& view = created->invite;
  EXPECT_EQ(view.expires_at, 18446744073709551615u);
  EXPECT_EQ(view.max_uses, 3u);
  EXPECT_EQ(view.uses, 0u);
  EXPECT_TRUE(view.live);
  EXPECT_FALSE(view.revoked);
  EXPECT_EQ(view.approval, schema::InviteApproval::automatic);

  auto ticket = p2p::invite::decode(created->ticket);
  ASSERT_TRUE(ticket) << ticket.error().chain();
  EXPECT_EQ(ticket->namespace_id, ns_text);
  EXPECT_EQ(ticket->invite_id, view.id);
  EXPECT_EQ(ticket->name, "home");
  EXPECT_EQ(ticket->owner, o.account());
  // The ticket carries the secret and the record its hash, so hashing the decoded bytes ties the
  // one to the other.
  const auto secret = p2p::invite::secret_bytes(*ticket);
  ASSERT_TRUE(secret);
  const auto record = record_on(o, view.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->secret_hash, schema::invite_secret_hash(*secret));
  // The owner invites in its own right; an admin's invite carries its grant here, as the listing
  // test checks.
  EXPECT_FALSE(record->delegated_by);
  // This device first with its addresses, then the admin's device by id alone.
  ASSERT_EQ(ticket->greeters.size(), 2u);
  EXPECT_EQ(ticket->greeters[0].id.key, o.node.node_id());
  EXPECT_FALSE(ticket->greeters[0].addrs.empty());
  EXPECT_EQ(ticket->greeters[1].id.key, m.node.node_id());
  EXPECT_TRUE(ticket->greeters[1].addrs.empty());

  // Zero minutes, null minutes and no minutes at all each leave the invite without an expiry. Zero
  // uses is different: that is refused.
  for (const char* never : {R"("expiresInMinutes":0)", R"("expiresInMinutes":null)", R"("maxUses":null)"}) {
    const auto open = create(o, std::string(R"("role":"admin","askFirst":true,)") + never);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->invite.expires_at) << never;
    EXPECT_EQ(open->invite.approval, schema::InviteApproval::ask);
  }
  const auto soon = create(o, R"("role":"member","askFirst":false,"expiresInMinutes":1)");
  ASSERT_TRUE(soon);
  // One minute is 60,000 ms. The gap may be somewhat shorter if the two times are taken at
  // different moments, so anything above 50,000 ms passes, but a longer life than asked for does
  // not.
  EXPECT_LE(*soon->invite.expires_at - soon->invite.issued_at, 60'000u);
  EXPECT_GT(*soon->invite.expires_at - soon->invite.issued_at, 50'000u);
}

// The host greets for an invite that is both for a member and automatic. Changing either one drops
// it from the greeters altogether, which is why whole lists are compared and not just the first
// place.
TEST_F(InviteCommands, TheBoundHostGreetsFirstForAutomaticMemberInvitesOnly) {
  // Just the public half is kept: no host runs here, as making a ticket needs no more than the
  // binding.
  const auto host_key = core::crypto::SigningKey::generate().public_key();
  auto binding = core::host::HostBinding::create(ns_text, core::public_key_text(host_key), "127.0.0.1:1",
                                                 o.account(), schema::now_millis());
  ASSERT_TRUE(o.state->set_server_host(ns_text, binding));
  struct Case {
    std::string rest;
    bool host_first;
  } cases[] = {{R"("role":"member","askFirst":false)", true},
               {R"("role":"member","askFirst":true)", false},
               {R"("role":"admin","askFirst":false)", false}};
  for (const auto& c : cases) {
    const auto created = create(o, c.rest);
    ASSERT_TRUE(created);
    auto ticket = p2p::invite::decode(created->ticket);
    ASSERT_TRUE(ticket);
    std::vector<core::crypto::PublicKey> ids;
    for (const auto& g : ticket->greeters) ids.push_back(g.id.key);
    if (c.host_first) {
      EXPECT_EQ(ids, (std::vector{host_key, o.node.node_id()})) << c.rest;
    } else {
      EXPECT_EQ(ids, (std::vector{o.node.node_id()})) << c.rest;
    }
  }
}

TEST_F(InviteCommands, ListingIsNewestFirstAndAWithdrawalFromAnotherDeviceWins) {
  // The grant is kept to compare with the one inside M's invite below.
  const schema::Admission grant = make_m_admin();
  const auto first = create(o, R"("role":"member","askFirst":false)");
  const auto admin_invite = create(o, R"("role":"admin","askFirst":false)");
  const auto by_admin = create(m, R"("role":"member","askFirst":true)");
  ASSERT_TRUE(first && admin_invite && by_admin);
  const auto delegated = record_on(m, by_admin->invite.id);
  ASSERT_TRUE(delegated && delegated->delegated_by);
  EXPECT_EQ(**delegated->delegated_by, grant);

  // M must hold both invites before it tries to withdraw them, or it could be told that they are
  // not found instead of getting the answers tested here.
  for (const auto& id : {first->invite.id, admin_invite->invite.id})
    ASSERT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), schema::invite_key(id)); }));
  // Withdrawing follows the same line as inviting: an admin may withdraw a member invite, but not
  // one that brings in another admin.
  EXPECT_EQ(call(m, "revoke_invite", args(R"("inviteId":")" + admin_invite->invite.id + "\"")),
            "rejected: permission denied: only the server owner can withdraw that invite");
  const std::string withdrawn = call(m, "revoke_invite", args(R"("inviteId":")" + first->invite.id + "\""));
  auto view = formats::json::read<InviteView>(std::string_view(withdrawn));
  ASSERT_TRUE(view) << withdrawn;
  EXPECT_TRUE(view->revoked);
  EXPECT_FALSE(view->live);

  // M's withdrawal lies under the same key as O's record but under M's author, so it stands beside
  // that record and does not replace it. Until it has synced, O would still list the invite.
  ASSERT_TRUE(eventually([&] {
    return o.holds(*o.server, m.author(), schema::invite_key(first->invite.id)) &&
           o.holds(*o.server, m.author(), schema::invite_key(by_admin->invite.id));
  }));
  const auto views = listed(o);
  std::vector<std::string> ids;
  for (const auto& v : views) ids.push_back(v.id);
  // Three invites were made and two are left: the first is gone although O's own copy of it was
  // not rewritten.
  EXPECT_EQ(ids, (std::vector{by_admin->invite.id, admin_invite->invite.id}));
  // Neighbours may be equal, since invites can be issued within the same millisecond.
  for (std::size_t i = 1; i < views.size(); ++i) EXPECT_GE(views[i - 1].issued_at, views[i].issued_at);
  // Withdrawing again succeeds and writes a fresh copy.
  EXPECT_TRUE(call(o, "revoke_invite", args(R"("inviteId":")" + first->invite.id + "\"")).starts_with("{"));
}

// An unknown request id gets a plain false, as the waiting request may simply be gone. Leaving out
// allow is a refusal, because the call then lacks an argument it needs.
TEST_F(InviteCommands, AnsweringAJoinRequestNobodyWaitsForIsFalse) {
  EXPECT_EQ(call(o, "answer_join_request", R"({"requestId":"nobody","allow":true})"), "false");
  EXPECT_TRUE(call(o, "answer_join_request", R"({"requestId":"nobody"})").starts_with("rejected: "));
}

}  // namespace
}  // namespace quor::commands::invite
