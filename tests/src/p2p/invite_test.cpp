// Invite tickets as text, server document tickets, and which invite records
// of a server document count, between real nodes on loopback.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/hex.h"
#include "formats/schema.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/lookup.h"
#include "src/p2p/invite/ticket.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::invite {
namespace {

using testing::LoopbackServer;
using testing::Peer;
namespace docs = platform::docs;
namespace schema = core::schema;

// The text form of golden_ticket(), compared byte for byte: another key order, string escaping or
// base64 alphabet in encode() fails the test.
constexpr char kGolden[] =
    "quor-join:eyJuYW1lc3BhY2UiOiJuczEiLCJncmVldGVycyI6W3siaWQiOiJkNzVhOTgwMTgyYjEwYWI3ZDU0YmZlZDNjOTY0MDczYTBlZTE3Mm"
    "YzZGFhNjIzMjVhZjAyMWE2OGY3MDc1MTFhIiwiYWRkcnMiOlt7IlJlbGF5IjoiaHR0cHM6Ly9yZWxheS5leGFtcGxlLyJ9LHsiSXAiOiIxOTIu"
    "MC4yLjE6NDQzMyJ9XX1dLCJpbnZpdGVJZCI6ImludiIsInNlY3JldCI6ImFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYW"
    "JhYmFiYWJhYmFiYWJhYmFiYWJhYmFiYWIiLCJuYW1lIjoiQ2Fmw6lcblx1MDAwMSIsIm93bmVyIjoiYWNjIn0";
// A well-formed public key in hex. It serves as a greeter's id and, in the server ticket test, as
// the id of a document the node does not hold.
constexpr char kNode[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

JoinTicket golden_ticket() {
  JoinTicket t;
  t.namespace_id = "ns1";
  formats::EndpointAddr g;
  g.id.key = *core::parse_public_key(kNode);
  g.addrs = {formats::TransportAddr::relay("https://relay.example/"), formats::TransportAddr::ip("192.0.2.1:4433")};
  t.greeters = {g};
  t.invite_id = "inv";
  t.secret = std::string(64, 'a');
  // Every odd position becomes b, so the secret reads abab... over 64 hex digits, which
  // secret_bytes turns into 32 bytes of 0xab.
  for (std::size_t i = 1; i < 64; i += 2) t.secret[i] = 'b';
  // A letter outside ASCII, a line end and a control character, so that the golden text also fixes
  // how each of them is written in JSON.
  t.name = "Caf\u00e9\n\x01";
  t.owner = "acc";
  return t;
}

// Wraps any text as a ticket without going through encode(), so the tests can build bodies that
// encode() would not write, such as broken JSON or unknown keys.
std::string body(std::string_view json) {
  return std::string(kTicketPrefix) +
         core::base64_encode(as_bytes(json), core::Base64Alphabet::url_safe, core::Base64Padding::unpadded);
}
// Both arguments are pasted in unescaped. `rest` follows the secret inside the object, so it has
// to bring its own leading comma, as in ,"name":null.
std::string ticket_json(std::string_view secret, std::string_view rest = "") {
  return R"({"namespace":"ns","greeters":[],"inviteId":"i","secret":")" + std::string(secret) + "\"" +
         std::string(rest) + "}";
}
// Folds success and failure into one string, so that a table row can name either outcome in a
// single column.
std::string error_of(const std::string& text) {
  auto t = decode(text);
  return t ? "(decoded)" : t.error().message();
}

TEST(JoinTicketText, GoldenEncodingBothWays) {
  EXPECT_EQ(encode(golden_ticket()), kGolden);
  auto read = decode(kGolden);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, golden_ticket());
  EXPECT_EQ(encode(*read), kGolden);
  auto secret = secret_bytes(*read);
  ASSERT_TRUE(secret);
  EXPECT_EQ(core::hex_encode(*secret), golden_ticket().secret);
}

// Two failures are told apart: without the exact lower-case prefix the text is no invite at all,
// and with it an unreadable body is a damaged one. White space is allowed around the ticket and
// after the JSON, but not inside the base64. The body may be an array in field order or carry
// unknown keys. A missing or repeated key, an unknown kind of address, or one address object with
// two kinds is damage.
TEST(JoinTicketText, EdgeCases) {
  // The prefix takes 10 characters, so the rows that alter position 20 change the base64 body and
  // leave the prefix whole.
  const std::string ok = body(ticket_json(std::string(64, 'a')));
  struct Case {
    std::string text;
    std::string error;  // "(decoded)" when it reads
  } cases[] = {
      {" \t\n" + ok + "\r\n", "(decoded)"},
      {"QUOR-JOIN:" + ok.substr(10), "that is not a Quor invite"},
      {"quor-join", "that is not a Quor invite"},
      {"", "that is not a Quor invite"},
      {"quor-join:", "that invite is damaged"},
      {ok + "=", "that invite is damaged"},
      {ok.substr(0, 20) + "+" + ok.substr(21), "that invite is damaged"},
      {ok.substr(0, 20) + "/" + ok.substr(21), "that invite is damaged"},
      {ok.substr(0, 20) + "\n" + ok.substr(20), "that invite is damaged"},
      {body(ticket_json("a", R"(,"extra":[1,{"x":2}])")), "(decoded)"},
      {body(ticket_json("a", R"(,"name":null,"owner":null)")), "(decoded)"},
      {body(R"(["ns",[],"i","a"])"), "(decoded)"},
      {body(ticket_json("a") + " \n\t\r"), "(decoded)"},
      {body(ticket_json("a") + " x"), "that invite is damaged"},
      {body(R"({"namespace":"ns","greeters":[],"inviteId":"i"})"), "that invite is damaged"},
      {body(ticket_json("a", R"(,"secret":"b")")), "that invite is damaged"},
      {body(R"({"namespace":"ns","greeters":[{"id":")" + std::string(kNode) +
            R"(","addrs":[{"Custom":{"id":7,"data":[1,255]}}]}],"inviteId":"i","secret":"a"})"),
       "(decoded)"},
      {body(R"({"namespace":"ns","greeters":[{"id":")" + std::string(kNode) +
            R"(","addrs":[{"Quic":"x"}]}],"inviteId":"i","secret":"a"})"),
       "that invite is damaged"},
      {body(R"({"namespace":"ns","greeters":[{"id":")" + std::string(kNode) +
            R"(","addrs":[{"Ip":"1.2.3.4:5","Relay":"https://r/"}]}],"inviteId":"i","secret":"a"})"),
       "that invite is damaged"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
    // A damaged ticket still looks like an invite, so a true answer here does not promise that
    // decode() will succeed.
    EXPECT_EQ(looks_like(c.text), c.error != "that is not a Quor invite") << c.text;
  }
  // The cause travels inside the error, never in its text.
  auto damaged = decode("quor-join:!!");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().source(), nullptr);
}

TEST(JoinTicketText, ExtraKeysAndNullNamesAreDroppedOnEncoding) {
  auto read = decode(body(ticket_json("a", R"(,"name":null,"extra":true)")));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->name);
  // A name that is absent is left out rather than written as null, so the text equals that of a
  // ticket which never had the two keys.
  EXPECT_EQ(encode(*read), body(ticket_json("a")));
  // Custom transports survive a round trip untouched.
  auto custom = decode(body(R"({"namespace":"ns","greeters":[{"id":")" + std::string(kNode) +
                            R"(","addrs":[{"Custom":{"id":7,"data":[1,255]}}]}],"inviteId":"i","secret":"a"})"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(decode(encode(*custom)), *custom);
}

// decode() takes a secret of any length; only secret_bytes insists on exactly 64 hex digits, in
// either case. 62 digits would be 31 bytes and 66 would be 33, while 63 letters a and a g have the
// right length but one character that is no hex digit.
TEST(JoinTicketText, SecretBytes) {
  const std::string upper(64, 'F');
  struct Case {
    std::string secret;
    bool ok;
  } cases[] = {{upper, true}, {std::string(64, 'a'), true}, {std::string(62, 'a'), false},
               {std::string(66, 'a'), false}, {std::string(63, 'a') + "g", false}, {"", false}};
  for (const auto& c : cases) {
    auto t = decode(body(ticket_json(c.secret)));
    ASSERT_TRUE(t) << c.secret;
    auto bytes = secret_bytes(*t);
    EXPECT_EQ(bytes.has_value(), c.ok) << c.secret;
    if (!bytes) {
      EXPECT_EQ(bytes.error().message(), "that invite is damaged");
    }
  }
  EXPECT_EQ(*secret_bytes(*decode(body(ticket_json(upper)))), (std::array<std::uint8_t, 32>{
                                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
}

class InviteRecords : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    // A fatal assertion inside a called function returns from that function alone. Without this
    // wrapper SetUp would go on to join members to a server that was not founded.
    ASSERT_NO_FATAL_FAILURE(found());
    ASSERT_NO_FATAL_FAILURE(join_members());
  }
  // Builds an invite signed by `by`, whoever will later write it into the document; signer and
  // writer can differ. The secret's hash is a mere filler, as no test here presents a secret.
  // Expiry and use limit stay at the record's defaults.
  schema::InviteRecord record(const Peer& by, std::string id, std::uint64_t issued_at, bool revoked = false) {
    schema::InviteRecord r;
    r.namespace_id = ns_text;
    r.id = std::move(id);
    r.secret_hash = "h";
    r.role = schema::MemberRole::member;
    r.issued_at = issued_at;
    r.revoked = revoked;
    return by.state->sign_invite(r);
  }
  // Reads the stores of `p`, so the answer depends on what has synced there, but always judges the
  // copies with O's account as owner and O's device.
  std::optional<schema::InviteRecord> found_on(Peer& p, std::string_view id) {
    authority::Reading reading(authority::Stores::of(p.node), ns);
    return run(find(reading, id, o.account(), o.device()));
  }
  std::map<std::string, schema::InviteRecord> all_on(Peer& p) {
    authority::Reading reading(authority::Stores::of(p.node), ns);
    return run(all(reading, o.account(), o.device()));
  }
  // Waits until `p` holds `by`'s entry at `key`.
  void arrives(Peer& p, const Peer& by, const std::string& key) {
    // A timeout ends only this helper: the test is marked as failed, yet the caller carries on
    // with its next line.
    ASSERT_TRUE(eventually([&] { return p.holds(*p.server, by.author(), key); })) << key;
  }
};

TEST_F(InviteRecords, ServerTicketsNameTheServerAndGrantWriting) {
  auto ticket = server_ticket(o.node, ns);
  ASSERT_TRUE(ticket) << ticket.error().chain();
  // White space around a document ticket is ignored, and a read-only ticket names its document
  // just as a writing one does.
  EXPECT_EQ(namespace_of("  " + *ticket + "\n"), ns);
  auto read_ticket = o.server->share(docs::CapabilityKind::kRead, docs::AddrInfoOptions::kId);
  ASSERT_TRUE(read_ticket);
  EXPECT_EQ(namespace_of(read_ticket->to_string()), ns);
  auto parsed = docs::DocTicket::parse(*ticket);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->capability.kind(), docs::CapabilityKind::kWrite);
  auto imported = import_ticket(m.node, "\t" + *ticket + "\n");
  ASSERT_TRUE(imported) << imported.error().chain();
  EXPECT_EQ(imported->doc.id(), ns);
  // The ticket also brings peers, without which the importing node would have the document's id
  // but nobody named to sync it from.
  EXPECT_FALSE(imported->peers.empty());

  // An invite is not a document ticket although both are passed around as text; each function
  // refuses it with a message of its own.
  EXPECT_EQ(namespace_of(kGolden).error().message(), "invalid ticket");
  EXPECT_EQ(import_ticket(m.node, kGolden).error().message(), "invalid invite ticket");
  const auto elsewhere = docs::NamespaceId::parse(std::string(kNode));
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(server_ticket(o.node, *elsewhere).error().message(), "server not found");
  // The lookup itself succeeds and holds an empty optional, hence the dereference before the
  // check.
  EXPECT_FALSE(*o.docs()->open(*elsewhere));  // nothing was created
  EXPECT_EQ(write_invite(o.node, *elsewhere, record(o, "x", 1)).error().message(), "server not found");
}

// Nodes write under their own authors, so copies of one invite stand side by side at the same key
// instead of replacing each other, and the reader has to choose. For a, the copy revoked at 100
// beats the live one of 200. For b, the copy of 900 is the latest but signed by N and does not
// count, so 300 beats 100. That copy was written by M, which does no harm, since O signed it.
TEST_F(InviteRecords, ARevokedCopyWinsAndOtherwiseTheLaterIssue) {
  ASSERT_TRUE(write_invite(o.node, ns, record(o, "a", 100, true)));
  ASSERT_TRUE(write_invite(o.node, ns, record(o, "b", 100)));
  // A copy under a's key that names another id, and a copy nobody entitled signed.
  o.write_record(schema::invite_key("c"), record(o, "a", 500));
  ASSERT_TRUE(write_invite(n.node, ns, record(n, "b", 900)));
  // The waiting after M's writes covers only M's entries, so what O and N wrote has to be seen on
  // M here.
  for (const char* id : {"a", "b"}) arrives(m, o, schema::invite_key(id));
  arrives(m, n, schema::invite_key("b"));
  ASSERT_TRUE(write_invite(m.node, ns, record(o, "a", 200)));   // a newer live copy
  ASSERT_TRUE(write_invite(m.node, ns, record(o, "b", 300)));   // a newer copy, signed by the owner
  for (Peer* p : {&o, &m}) {
    for (const char* id : {"a", "b"}) arrives(*p, m, schema::invite_key(id));
  }
  for (Peer* p : {&o, &m}) {
    auto a = found_on(*p, "a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->revoked);
    EXPECT_EQ(a->issued_at, 100u);
    auto b = found_on(*p, "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->issued_at, 300u);
    // The misplaced copy counts neither for c, whose id it does not carry, nor for a, whose key it
    // is not under.
    EXPECT_FALSE(found_on(*p, "c"));
    const auto listed = all_on(*p);
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed.at("a").revoked);
    EXPECT_EQ(listed.at("b").issued_at, 300u);
  }
}

TEST_F(InviteRecords, AnInviteOfTheFoundingOwnerHoldsAfterAHandOver) {
  ASSERT_TRUE(write_invite(o.node, ns, record(o, "old", 10)));
  const schema::Handover handover = o.state->sign_handover(ns_text, m.account());
  // The record sits under the account that gives the server away, not under the one that receives
  // it.
  o.write_record(schema::handover_key(o.account()), handover);
  authority::Reading reading(authority::Stores::of(o.node), ns);
  // The owner passed in is now M, while the invite was signed by O and the device is still O's;
  // the invite has to be found all the same.
  const auto invite = run(find(reading, "old", m.account(), o.device()));
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->id, "old");
}

TEST_F(InviteRecords, UsesAndRefusals) {
  auto invite = record(o, "u", 1);
  ASSERT_TRUE(record_use(o.node, ns, "u", "x-account", "x-device"));
  // Two entries that must not count as uses: one has a proper key but a body that can't be read,
  // the other a readable body but no account at the end of its key.
  o.write(*o.server, schema::invite_use_key("u", "y-account"), "not a use");
  o.write(*o.server, "invite/u/use/", formats::json::write(schema::InviteUse{1, "d"}));
  const auto stores = authority::Stores::of(o.node);
  const auto doc = authority::open_doc_quietly(stores, ns);
  const auto used = run(uses(stores, doc, "u"));
  // Uses are keyed by account, so x-account is the single one left.
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used.at("x-account").device, "x-device");
  // Without an open document there are simply no uses, rather than an error.
  EXPECT_TRUE(run(uses(stores, std::nullopt, "u")).empty());

  // One use, by x-account, is on record. The row that is revoked, expired and without uses left
  // answers kWithdrawn, so revocation is looked at first. Expiry begins at the very moment named:
  // 1000 is expired at 1000, 1001 is not. With a limit of 1 the recorded account may come back,
  // while y-account is turned away; with 2 there is room for it, and 0 admits no new account.
  const std::uint64_t now = 1'000;
  struct Case {
    bool revoked;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::uint32_t> max_uses;
    std::string account;
    std::optional<std::string_view> reason;
  } cases[] = {
      {false, std::nullopt, std::nullopt, "y-account", std::nullopt},
      {true, now, 0, "y-account", kWithdrawn},
      {false, now, std::nullopt, "y-account", kExpired},
      {false, now + 1, std::nullopt, "y-account", std::nullopt},
      {false, std::nullopt, 1, "x-account", std::nullopt},
      {false, std::nullopt, 1, "y-account", kUsedUp},
      {false, std::nullopt, 2, "y-account", std::nullopt},
      {false, std::nullopt, 0, "y-account", kUsedUp},
  };
  for (const auto& c : cases) {
    // The fields change after record() signed the invite and it is not signed again: refusal is
    // given the record directly, without find() or all() choosing it first.
    invite.revoked = c.revoked;
    invite.expires_at = c.expires_at;
    invite.max_uses = c.max_uses;
    EXPECT_EQ(run(refusal(stores, doc, invite, c.account, now)), c.reason) << c.account;
  }
}

}  // namespace
}  // namespace quor::p2p::invite
