// Join requests answered on "quor/join/0" by real nodes on loopback: owner O,
// admin device M and joiner N, with N's side scripted frame by frame.
#include <gtest/gtest.h>

#include <array>

#include "core/door.h"
#include "core/hex.h"
#include "core/master.h"
#include "formats/door.h"
#include "src/p2p/door.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/lookup.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/joining/redeem.h"
#include "src/p2p/invite/ticket.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::joining {
namespace {

using core::door::JoinRequest;
using core::door::JoinResponse;
using testing::LoopbackServer;
using testing::Neighbours;
using testing::Peer;
namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using namespace std::chrono_literals;
namespace door_frames = p2p::door;

// Bytes 10 to 31 give hex digits such as "0a" and "1f", so the encoded secret holds letters and
// the upper-case test really changes its text.
constexpr std::array<std::uint8_t, 32> kSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The answer a scripted joiner read, or the reason it read none.
struct Outcome {
  // Set when a whole answer was read and parsed; whenever it is empty, failure says which step
  // went wrong.
  std::optional<JoinResponse> answer;
  std::string failure;
};

// The parameters are taken by value because the coroutine frame has to own them: tests spawn this
// task with temporaries and go on while it runs.
runtime::Task<Outcome> scripted(net::Endpoint endpoint, net::NodeAddr greeter, std::string payload,
                                std::chrono::milliseconds wait) {
  auto conn = co_await endpoint.connect(greeter, kJoinAlpn);
  if (!conn) co_return Outcome{std::nullopt, "connect: " + conn.error().message()};
  auto streams = co_await conn->open_bi();
  if (!streams) co_return Outcome{std::nullopt, "open: " + streams.error().message()};
  auto& [send, recv] = *streams;
  // The payload goes out as given rather than being built from a JoinRequest here, which lets a
  // test pad it to an exact size.
  Status sent = co_await door_frames::write_payload(send, payload);
  if (!sent) co_return Outcome{std::nullopt, "send: " + sent.error().message()};
  (void)send.finish();
  // The wait covers reading the answer and nothing before it: connecting, opening the stream and
  // sending are not bounded by it.
  auto reading = door_frames::read_frame<JoinResponse>(recv, core::door::kJoinFrameLimit);
  auto got = co_await runtime::timeout(wait, std::move(reading));
  // Closed before the result is looked at, so a timeout, a read error and an answer all end the
  // connection. The greeter logs the end of a request after this close.
  conn->close(0, "done");
  // Two layers are unpacked here: got is empty when the time ran out, while *got holds either the
  // read's error or the parsed answer.
  if (!got) co_return Outcome{std::nullopt, "no answer in time"};
  if (!*got) co_return Outcome{std::nullopt, "no answer: " + got->error().message()};
  co_return Outcome{**got, ""};
}

// Fixture in which O has founded the server and M has been admitted as admin, while N runs a node
// but does not hold the server document. Tests issue invites as O, build a request for N, alter it
// if needed, and send it through join().
class Joining : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    // Greeters can be served only now, since the base SetUp is what starts the nodes.
    for (Peer* p : {&o, &m, &n}) p->node.greeter()->serve(p->shell);
    // A failed ASSERT inside found() returns from found() alone; this wrapper stops the set-up as
    // well.
    ASSERT_NO_FATAL_FAILURE(found());
    // M takes the server up and becomes an admin; N is the newcomer.
    Neighbours of_o(rt, *o.server);
    // Passing false holds back M's member entry, which is written below once sync has been started
    // from both ends.
    take_up(m, docs::CapabilityKind::kWrite, false);
    ASSERT_TRUE(run(m.server->start_sync({o.addr()})));
    ASSERT_TRUE(run(o.server->start_sync({m.addr()})));
    m.write_record(schema::member_key(m.account()), member_entry(m));
    // The admission is written after a neighbour is up so that it is pushed to M at once instead
    // of waiting for a later sync round.
    ASSERT_TRUE(eventually([&] { return of_o.up() >= 1; }));
    o.write_record(schema::admit_key(m.account()), o.state->sign_admission(ns_text, m.account(), schema::MemberRole::admin));
    // Tests start with M already holding O's metadata and its own admission, so what M answers
    // does not depend on how far sync has come.
    ASSERT_TRUE(eventually([&] {
      return m.holds(*m.server, o.author(), schema::admit_key(m.account())) &&
             m.holds(*m.server, o.author(), schema::kServerMetaKey);
    }));
  }

  // Writes an invite through the node of `by`, though the signature is O's whichever peer is
  // passed. The signed record is returned so a test can change a field, sign it again and write it
  // under the same id. Failures are reported with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  schema::InviteRecord issue(Peer& by, std::string id, schema::MemberRole role = schema::MemberRole::member,
                             schema::InviteApproval approval = schema::InviteApproval::automatic) {
    schema::InviteRecord r;
    r.namespace_id = ns_text;
    r.id = std::move(id);
    // The record carries a hash of the secret; the secret itself travels in the join request.
    r.secret_hash = schema::invite_secret_hash(kSecret);
    r.role = role;
    r.approval = approval;
    r.issued_at = schema::now_millis();
    // Signing comes after the fields are filled in, and a caller that changes one afterwards has
    // to sign again.
    r = o.state->sign_invite(r);
    EXPECT_TRUE(invite::write_invite(by.node, ns, r));
    return r;
  }
  // Builds a request that is consistent in itself: account and certificate come from the same peer
  // and the secret matches issue(). It reads the joiner's state when called, so a change of
  // account has to come first.
  JoinRequest request(const Peer& joiner, std::string invite_id) {
    return JoinRequest{.namespace_id = ns_text,
                       .invite_id = std::move(invite_id),
                       .secret = core::hex_encode(kSecret),
                       .account = joiner.account(),
                       .device_cert = joiner.state->device_cert(),
                       .username = "newcomer"};
  }
  // The dial comes from N's node whatever account the request names, which is how a test presents
  // somebody else's identity.
  Outcome join(Peer& greeter, const std::string& payload, std::chrono::milliseconds wait = 30s) {
    return run(scripted(n.node.endpoint(), greeter.addr(), payload, wait));
  }
  Outcome join(Peer& greeter, const JoinRequest& r) { return join(greeter, formats::json::write(r)); }
  // Turns either result into text, so one comparison checks the answer and a mismatch prints the
  // reason none was read.
  std::string described(const Outcome& got) {
    if (!got.answer) return got.failure;
    return formats::json::write(*got.answer);
  }
};

// Sends nine requests in turn, each with one thing wrong. The five that fail on identity, invite
// id, secret or server get the same bare refusal, while a correct secret for an invite that cannot
// be used gets a reason.
TEST_F(Joining, OutcomeTable) {
  issue(o, "member");
  issue(o, "admin", schema::MemberRole::admin);
  auto withdrawn = issue(o, "withdrawn");
  withdrawn.revoked = true;
  ASSERT_TRUE(invite::write_invite(o.node, ns, o.state->sign_invite(withdrawn)));
  auto expired = issue(o, "expired");
  // A time of 1 lies long before now_millis(), so the invite has expired by the time it is
  // presented.
  expired.expires_at = 1;
  ASSERT_TRUE(invite::write_invite(o.node, ns, o.state->sign_invite(expired)));
  auto used_up = issue(o, "used-up");
  used_up.max_uses = 1;
  ASSERT_TRUE(invite::write_invite(o.node, ns, o.state->sign_invite(used_up)));
  // One recorded use against max_uses of 1 fills the invite. The use belongs to another account,
  // so N is a new user of it.
  ASSERT_TRUE(invite::record_use(o.node, ns, "used-up", "someone-else", "a-device"));
  // M answers the "admin" case from its own copy of the document, so the invite has to reach it
  // through sync before the table runs.
  for (const char* id : {"member", "admin"})
    ASSERT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), schema::invite_key(id)); }));

  JoinRequest stolen = request(n, "member");
  // M's certificate and account agree with each other, but the connection comes from N's device.
  stolen.device_cert = m.state->device_cert();
  stolen.account = m.account();
  JoinRequest unknown = request(n, "nope");
  JoinRequest wrong = request(n, "member");
  // 64 hex digits have the length of a real secret, so this value is well formed and simply the
  // wrong one; not_hex below covers text that does not decode.
  wrong.secret = std::string(64, '0');
  JoinRequest not_hex = request(n, "member");
  not_hex.secret = "zz";
  JoinRequest elsewhere = request(n, "member");
  elsewhere.namespace_id = "not a server";
  const std::string refused = R"({"t":"refused"})";
  struct Case {
    Peer* greeter;
    JoinRequest request;
    std::string answer;
  } cases[] = {
      {&o, stolen, refused},
      {&o, unknown, refused},
      {&o, wrong, refused},
      {&o, not_hex, refused},
      {&o, elsewhere, refused},
      {&o, request(n, "withdrawn"), R"({"t":"closed","reason":"that invite has been withdrawn"})"},
      {&o, request(n, "expired"), R"({"t":"closed","reason":"that invite has expired"})"},
      {&o, request(n, "used-up"), R"({"t":"closed","reason":"that invite has been used up"})"},
      {&m, request(n, "admin"), R"({"t":"closed","reason":"that invite has to be answered by the server's owner"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(described(join(*c.greeter, c.request)), c.answer) << c.request.invite_id;
  // Each greeter logs once its joiner has closed, after the answer arrived.
  EXPECT_TRUE(eventually([&] { return count("a join request ended without a join") >= 9; }));
  // Of the nine requests, only wrong and not_hex carry something other than kSecret, which makes
  // two. The count is exact because the wait above has seen all nine requests end.
  EXPECT_EQ(count("a join request presented a wrong secret"), 2u);
  EXPECT_EQ(count(core::hex_encode(kSecret)), 0u);  // secrets never reach the log
}

// A device of the owner's own account needs no invite: it is told so and
// nothing is admitted or used.
TEST_F(Joining, AnotherDeviceOfTheOwnersAccountIsToldTheInviteIsItsOwn) {
  issue(o, "member");
  // N takes over O's master key but keeps its own device, which makes it a second device of the
  // same account.
  auto key = core::master::MasterKey::from_phrase(o.state->master_phrase());
  ASSERT_TRUE(key);
  ASSERT_TRUE(n.state->replace_master(*std::move(key)));
  ASSERT_EQ(n.account(), o.account());

  // The request is built after the key was replaced, so it carries the shared account and a
  // certificate issued under it.
  EXPECT_EQ(described(join(o, request(n, "member"))), R"({"t":"closed","reason":"that invite is this account's own"})");
  EXPECT_TRUE(eventually([&] { return count("an account tried to join its own server") == 1; }));
  // The invite is still unused: no use is recorded under the owner's account.
  EXPECT_FALSE(o.holds(*o.server, o.author(), schema::invite_use_key("member", o.account())));
}

// Follows a successful join through its effects: the returned ticket names the server, O has
// written N's admission, and the use is stored with account and device.
TEST_F(Joining, AdmittedWithAnUpperCaseSecretAndTheUseRecorded) {
  issue(o, "member");
  JoinRequest r = request(n, "member");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  // Byte 10, for example, changes from "0a" to "0A".
  for (char& c : r.secret) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Outcome got = join(o, r);
  ASSERT_TRUE(got.answer) << got.failure;
  const auto* admitted = std::get_if<core::door::Admitted>(&*got.answer);
  ASSERT_NE(admitted, nullptr) << described(got);
  EXPECT_EQ(invite::namespace_of(admitted->ticket), ns);
  EXPECT_TRUE(o.holds(*o.server, o.author(), schema::admit_key(n.account())));
  const auto stores = authority::Stores::of(o.node);
  // Uses are looked up by invite id and come back keyed by account, each with the device that
  // joined.
  const auto used = run(invite::uses(stores, authority::open_doc_quietly(stores, ns), "member"));
  ASSERT_TRUE(used.contains(n.account()));
  EXPECT_EQ(used.at(n.account()).device, n.device());
  // The ticket handed to the joiner must not appear in the log either.
  EXPECT_EQ(count(admitted->ticket), 0u);
}

TEST_F(Joining, FrameOfTheLimitIsReadAndOneByteMoreIsNot) {
  issue(o, "member");
  std::string exact = formats::json::write(request(n, "member"));
  // JSON allows trailing white space, so padding with spaces brings the frame to exactly the limit
  // while the request still parses.
  exact.resize(core::door::kJoinFrameLimit, ' ');
  const Outcome read = join(o, exact);
  ASSERT_TRUE(read.answer) << read.failure;
  EXPECT_TRUE(std::holds_alternative<core::door::Admitted>(*read.answer));
  // The extra space leaves the JSON valid, so the size is what costs this joiner its answer.
  const Outcome over = join(o, exact + " ");
  EXPECT_FALSE(over.answer) << described(over);
}

TEST_F(Joining, SilentJoinersHoldNoPlaceAndRequestsInAreCapped) {
  issue(o, "member");
  issue(o, "ask", schema::MemberRole::member, schema::InviteApproval::ask);
  // One exchange place lets a single pending request fill the greeter. The 120s keeps silent
  // joiners from timing out during the test, and 30s for ask leaves time to send a second request
  // before the first is declined by itself.
  o.node.greeter()->set_limits({.gate = {.first = 120s, .exchanges = 1}, .ask = 30s});

  // Joiners that connect and say nothing, more than the greeter would let
  // run at once: they hold only waiting places, the oldest giving way.
  std::vector<net::Connection> silent;
  for (int i = 0; i < 64; ++i) {
    auto conn = rt.block_on(n.node.endpoint().connect(o.addr(), kJoinAlpn));
    ASSERT_TRUE(conn) << conn.error().chain();
    // The handles are kept so that the silent connections stay open until the test closes them.
    silent.push_back(*conn);
  }
  const Outcome admitted = join(o, request(n, "member"));
  ASSERT_TRUE(admitted.answer) << described(admitted);
  EXPECT_TRUE(std::holds_alternative<core::door::Admitted>(*admitted.answer)) << described(admitted);

  // A request waiting for the user holds the one exchange place; one more
  // request is closed once it is in.
  auto asked = rt.spawn(scripted(n.node.endpoint(), o.addr(), formats::json::write(request(n, "ask")), 60s));
  // The event shows that the first request has reached the user and occupies the place; without
  // this wait the second request could get there first.
  ASSERT_TRUE(o.shell->wait_emitted("join-requested", 1, 60s));
  // This invite does not exist, so a request that was judged would be answered with a refusal.
  // Getting no answer shows it was turned away before that. Its 10s wait is also shorter than the
  // 30s the first request may hold the place.
  const Outcome turned = join(o, formats::json::write(request(n, "no such invite")), 10s);
  EXPECT_FALSE(turned.answer);
  EXPECT_NE(turned.failure.find("busy"), std::string::npos) << described(turned);
  EXPECT_TRUE(eventually([&] { return count("too many exchanges at once") >= 1; }));

  // Once it ends its place is free again.
  auto payload = formats::json::parse(o.emitted("join-requested").back());
  ASSERT_TRUE(payload);
  ASSERT_TRUE(o.node.greeter()->decide(std::string(payload->find("requestId")->as_string()), false));
  auto declined = rt.block_on(asked.join());
  ASSERT_TRUE(declined);
  EXPECT_EQ(described(*declined), R"({"t":"declined"})");
  // The place may be freed slightly after the declined joiner has read its answer, so the request
  // is repeated until it is judged. A refusal is the sign of success here, as a busy greeter sends
  // no answer.
  EXPECT_TRUE(eventually([&] {
    const Outcome again = join(o, formats::json::write(request(n, "no such invite")), 10s);
    return again.answer == JoinResponse(core::door::Refused{});
  }));
  for (const net::Connection& c : silent) c.close(0, "done");
}

TEST_F(Joining, ARemovedAccountIsTurnedAway) {
  issue(o, "member");
  // The removal record alone is enough: N holds a valid invite and was not a member before, yet is
  // turned away.
  o.write_record(schema::removed_member_key(n.account()), schema::RemovedMember{schema::now_millis(), o.account()});
  EXPECT_EQ(described(join(o, request(n, "member"))),
            R"({"t":"closed","reason":"you have been removed from this server"})");
  EXPECT_FALSE(o.holds(*o.server, o.author(), schema::admit_key(n.account())));
}

TEST_F(Joining, AskFirstYesNoAndNoAnswer) {
  issue(o, "ask", schema::MemberRole::member, schema::InviteApproval::ask);
  o.node.greeter()->set_limits({.ask = 30s});
  // N is admitted in the first round and asks again in the second, so an earlier admission does
  // not spare it the question.
  for (bool allow : {true, false}) {
    // Spawned rather than run through join(), which would block this thread while the joiner waits
    // for the decision made below.
    auto asked = rt.spawn(scripted(n.node.endpoint(), o.addr(), formats::json::write(request(n, "ask")), 60s));
    const std::size_t before = o.emitted("join-requested").size();
    ASSERT_TRUE(o.shell->wait_emitted("join-requested", before + 1, 30s));
    auto payload = formats::json::parse(o.emitted("join-requested").back());
    ASSERT_TRUE(payload);
    // Copied into a string of its own because the id is needed for both decisions and again for
    // the finished event.
    const std::string id(payload->find("requestId")->as_string());
    EXPECT_EQ(payload->find("serverName")->as_string(), "home");
    EXPECT_EQ(payload->find("username")->as_string(), "newcomer");
    EXPECT_TRUE(o.node.greeter()->decide(id, allow));
    EXPECT_FALSE(o.node.greeter()->decide(id, allow));  // answered once only
    auto joined = rt.block_on(asked.join());
    ASSERT_TRUE(joined);
    const Outcome& got = *joined;
    ASSERT_TRUE(got.answer) << got.failure;
    if (allow) {
      EXPECT_TRUE(std::holds_alternative<core::door::Admitted>(*got.answer));
    } else {
      EXPECT_EQ(*got.answer, JoinResponse(core::door::Declined{}));
    }
    ASSERT_TRUE(o.shell->wait_emitted("join-request-finished", before + 1, 30s));
    // The event's payload is the request id as a JSON string, hence the added quotes.
    EXPECT_EQ(o.emitted("join-request-finished").back(), "\"" + id + "\"");
  }
  // Nobody decides this time. After 50ms the joiner gets the same answer as for a no.
  o.node.greeter()->set_limits({.ask = std::chrono::milliseconds(50)});
  EXPECT_EQ(described(join(o, request(n, "ask"))), R"({"t":"declined"})");
  // Two decided rounds and one that ran out make three, and the one that ran out is announced as
  // finished too.
  EXPECT_EQ(o.emitted("join-requested").size(), 3u);
  EXPECT_EQ(o.emitted("join-request-finished").size(), 3u);
}

TEST_F(Joining, RedeemingAgainstTheRealGreeters) {
  issue(o, "member");
  // Builds the ticket N would redeem, with the greeters in the order given, so a test chooses who
  // comes first.
  const auto invite = [&](std::vector<Peer*> greeters) {
    invite::JoinTicket t{.namespace_id = ns_text, .greeters = {}, .invite_id = "member",
                         .secret = core::hex_encode(kSecret), .name = "home", .owner = o.account()};
    for (Peer* p : greeters) t.greeters.push_back(invite::endpoint_addr(p->addr()));
    return t;
  };
  // N itself is skipped and O admits; a wrong secret is O's final refusal.
  auto ticket = run(redeem(*n.state, invite({&n, &o})));
  ASSERT_TRUE(ticket) << ticket.error().chain();
  EXPECT_EQ(invite::namespace_of(*ticket), ns);
  EXPECT_TRUE(o.holds(*o.server, o.author(), schema::admit_key(n.account())));

  auto wrong = invite({&o});
  // The value is well formed at 32 bytes but differs from kSecret. N was admitted a moment ago,
  // and that does not make up for a wrong secret.
  wrong.secret = core::hex_encode(std::array<std::uint8_t, 32>{});
  auto refused = run(redeem(*n.state, wrong));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "that invite is not valid for this server any more");
}

}  // namespace
}  // namespace quor::p2p::joining
