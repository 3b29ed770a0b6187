// Pairing codes, and an offering device on loopback answering raw requests
// the way a new device sends them.
#include "src/p2p/pairing/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "core/hex.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/pairing/code.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/src/p2p/scripted_greeter.h"

namespace quor::p2p::pairing {
namespace {

namespace net = platform::net;
namespace runtime = platform::runtime;
using testing::framed;
using namespace std::chrono_literals;

// Checks pairing from three sides: the plain functions that derive, encode and filter codes, a
// Pairing whose clock is moved by hand, and full exchanges between nodes on loopback. An exchange
// test opens an offer, sends a framed JSON request from another peer, and lets the offering side
// raise "pairing-requested" on its recording shell. The test thread then plays the user through
// decide, and the reply comes back as a Response that denial turns into a comparable string. Log
// text and recorded account devices are checked afterwards. The secret built here is fixed, bytes
// 0 to 31, so the derived codes can be written down as constants.
std::array<std::uint8_t, 32> counting_secret() {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

// The device order is part of the derivation: swapping a and b turns 485284 into 169734. Both
// sides therefore have to pass the redeemer first and the offerer second, or the two screens would
// show different codes.
TEST(PairingCode, ConfirmationCodeIsTheRedeemersOrderOnBothDevices) {
  const auto secret = counting_secret();
  const std::string a(64, 'a'), b(64, 'b');
  EXPECT_EQ(confirmation_code(secret, a, b), "485284");
  EXPECT_EQ(confirmation_code(secret, b, a), "169734");
}

TEST(PairingCode, TicketAddressKeepsRelaysAndPrivateIpv4Only) {
  using formats::TransportAddr;
  formats::EndpointAddr addr{.id = {core::crypto::SigningKey::generate().public_key()},
                             .addrs = {TransportAddr::relay("https://relay.example/"),
                                       TransportAddr::ip("10.1.2.3:1"), TransportAddr::ip("192.168.1.20:4000"),
                                       TransportAddr::ip("172.31.0.5:4000"), TransportAddr::ip("172.16.0.1:4000"),
                                       TransportAddr::ip("172.15.0.5:4000"), TransportAddr::ip("172.32.0.5:4000"),
                                       TransportAddr::ip("192.169.0.1:4000"), TransportAddr::ip("8.8.8.8:4000"),
                                       TransportAddr::ip("[fd00::1]:4000"), TransportAddr::ip("not an address")}};
  const auto kept = ticket_addr(addr);
  EXPECT_EQ(kept.id, addr.id);
  EXPECT_EQ(kept.addrs, (std::vector<TransportAddr>{TransportAddr::relay("https://relay.example/"),
                                                    TransportAddr::ip("10.1.2.3:1"),
                                                    TransportAddr::ip("192.168.1.20:4000"),
                                                    TransportAddr::ip("172.31.0.5:4000"),
                                                    TransportAddr::ip("172.16.0.1:4000")}));
}

TEST(PairingCode, DecodeTakesTheCodeBackAndRefusesNearMisses) {
  const PairingTicket ticket{
      .addr = {.id = {core::crypto::SigningKey::generate().public_key()},
               .addrs = {formats::TransportAddr::relay("https://relay.example/")}},
      .secret = core::hex_encode(counting_secret())};
  const std::string code = encode(ticket);
  ASSERT_TRUE(code.starts_with("quor-pair:"));
  // Surrounding blanks and a newline, as pasting or scanning may add, are trimmed before the
  // prefix is matched.
  auto back = decode("  " + code + "\n");
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, ticket);

  const std::string not_code = "that is not a pairing code \u2014 check you scanned the right one";
  const std::string damaged = "that pairing code is damaged";
  // Two failures are kept apart. Without the exact prefix, lower case and with its colon, the text
  // is no pairing code. With the prefix but a payload that does not decode to a complete ticket,
  // it is damaged. The prefix is 10 characters long, so substr(10) is the bare payload.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"QUOR-PAIR:" + code.substr(10), not_code},
      {"quor-pair" + code.substr(10), not_code},
      {"quor-pai", not_code},
      {code + "=", damaged},
      {code + "A", damaged},
      {code.substr(0, code.size() - 1), damaged},
      {"quor-pair:" + std::string("e30"), damaged},  // "{}": no address, no secret
  };
  for (const auto& c : cases) {
    auto got = decode(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
    // The code itself never travels in the error.
    EXPECT_EQ(got.error().chain().find(ticket.secret), std::string::npos);
  }
}

// A monotonic clock the test moves by hand.
struct TestClock {
  // The function from now() holds its own share of this counter, so it stays valid without the
  // TestClock and sees each later advance. The atomic lets another thread read the time while the
  // test moves it.
  std::shared_ptr<std::atomic<Clock::rep>> offset = std::make_shared<std::atomic<Clock::rep>>(0);
  std::function<Clock::time_point()> now() const {
    return [o = offset] { return Clock::time_point(Clock::duration(1'000'000'000'000 + o->load())); };
  }
  void advance(Clock::duration by) const { *offset += by.count(); }
};

TEST(PairingOffer, LifetimeCountsFromOpeningAndExpiredOffersAreNone) {
  TestClock clock;
  auto pairing = Pairing::create(clock.now());
  const formats::EndpointAddr addr{.id = {core::crypto::SigningKey::generate().public_key()}, .addrs = {}};
  EXPECT_FALSE(pairing->expires_in());
  // Changing the lifetime needs a standing offer; it does not open one.
  EXPECT_FALSE(pairing->set_lifetime(30min));

  const auto first = pairing->offer(addr, 30min);
  EXPECT_EQ(first.secret.size(), 64u);
  clock.advance(10min);
  // Offering again while an offer stands returns the same secret and ignores the new lifetime: 30
  // minutes less the 10 that have passed leaves 20, not 5.
  const auto again = pairing->offer(addr, 5min);
  EXPECT_EQ(again.secret, first.secret);
  EXPECT_EQ(pairing->expires_in(), 20min);

  // The new lifetime is measured from the opening, not from now. With 10 minutes gone, 30 leaves
  // 20, 60 leaves 50, and 5 is already past, which ends the offer for good: asking for 60
  // afterwards does not revive it.
  EXPECT_EQ(pairing->set_lifetime(30min), 20min);
  EXPECT_EQ(pairing->set_lifetime(60min), 50min);
  EXPECT_FALSE(pairing->set_lifetime(5min));  // ended: no time left
  EXPECT_FALSE(pairing->expires_in());
  EXPECT_FALSE(pairing->set_lifetime(60min));

  const auto fresh = pairing->offer(addr, 5min);
  EXPECT_NE(fresh.secret, first.secret);
  // The end is exclusive: at exactly 5 minutes of a 5 minute offer nothing is left, and the next
  // offer draws a new secret.
  clock.advance(5min);
  EXPECT_FALSE(pairing->expires_in());
  EXPECT_NE(pairing->offer(addr, 5min).secret, fresh.secret);
  pairing->withdraw();
  EXPECT_FALSE(pairing->expires_in());
  EXPECT_FALSE(pairing->decide(true));
}

// The offering device A and new devices on loopback.
class PairingExchange : public testing::PeersTest {
 protected:
  // The base set-up comes first because it opens the log that count reads. serve needs the
  // offerer's shell, which start creates. The peer named other stays unstarted until a test needs
  // a third device.
  void SetUp() override {
    PeersTest::SetUp();
    start(offerer);
    start(redeemer);
    pairing = offerer.node.pairing();
    ASSERT_TRUE(pairing);
    pairing->serve(offerer.shell);
    pairing->set_limits({.decision = 30s, .close = 10s});
  }
  std::string open_offer() {
    return pairing->offer(invite::endpoint_addr(offerer.addr()), 30min).secret;
  }
  // Gives the bare JSON body; callers pass it through framed to add the length that read_frame
  // expects.
  static std::string request(std::string_view secret, std::string_view name = "laptop") {
    return formats::json::write(Request{std::string(secret), std::string(name)});
  }
  // Sends `bytes` as the new device `from` would and reads one answer.
  runtime::JoinHandle<Result<Response>> send(const testing::Peer& from, std::string bytes) {
    return rt.spawn(exchange(from.node.endpoint(), offerer.addr(), std::move(bytes)));
  }
  // Folds two layers of failure into one: the task may not join, and the exchange inside it may
  // itself have failed.
  Result<Response> outcome(const testing::Peer& from, std::string bytes) {
    auto handle = send(from, std::move(bytes));
    auto got = rt.block_on(handle.join());
    if (!got) return fail(got.error());
    return *got;
  }
  // Arguments are taken by value because the coroutine outlives the call that starts it;
  // references to the caller's temporaries would dangle once it suspends.
  static runtime::Task<Result<Response>> exchange(net::Endpoint from, net::NodeAddr to, std::string bytes) {
    auto connection = co_await from.connect(to, kPairAlpn);
    if (!connection) co_return fail(connection.error());
    auto streams = co_await connection->open_bi();
    if (!streams) co_return fail(streams.error());
    auto& [sending, receiving] = *streams;
    Status written = co_await sending.write_all(as_bytes(bytes));
    if (!written) co_return fail(written.error());
    (void)sending.finish();
    auto answer = co_await read_frame<Response>(receiving);
    // Closing waits until the read has ended, well or badly, since closing earlier would cut off
    // an answer still on its way.
    connection->close(0, "done");
    co_return answer;
  }
  // Answers the next "pairing-requested" with `allow`; its payload.
  std::string answer_next(bool allow) {
    const std::size_t seen = offerer.emitted("pairing-requested").size();
    EXPECT_TRUE(offerer.shell->wait_emitted("pairing-requested", seen + 1, 60s));
    const auto payloads = offerer.emitted("pairing-requested");
    // decide reports whether a request was waiting, so true shows that the answer reached one.
    EXPECT_TRUE(pairing->decide(allow));
    return payloads.empty() ? std::string() : payloads.back();
  }
  // A denial's reason is written as JSON, hence the escaped quotes in expectations such as
  // "\"refused\"". A failed exchange starts with "error: ", so it cannot be mistaken for a denial.
  static std::string denial(const Result<Response>& r) {
    if (!r) return "error: " + r.error().message();
    if (std::holds_alternative<Approved>(*r)) return "approved";
    const auto& reason = std::get<Denied>(*r).reason;
    return reason ? formats::json::write(*reason) : "no reason";
  }

  // The fixture keeps raw pointers to started peers and shuts them down in TearDown, so peers must
  // be members and not locals of a test.
  testing::Peer offerer, redeemer, other;
  std::shared_ptr<Pairing> pairing;
};

TEST_F(PairingExchange, WrongThenRightSecretPairsOnceAndHandsTheAccountOver) {
  const std::string secret = open_offer();
  std::string wrong = secret;
  // Changing one hex digit keeps the secret well formed, so this case tests the comparison, while
  // "zz" below is not hex at all. Both get the same answer, and neither uses up the offer.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  EXPECT_EQ(denial(outcome(redeemer, framed(request(wrong)))), "\"wrongCode\"");
  EXPECT_EQ(denial(outcome(redeemer, framed(request("zz")))), "\"wrongCode\"");
  EXPECT_TRUE(pairing->expires_in());

  // Hex case must not matter: the upper-case spelling stands for the same bytes and has to pair.
  std::string upper = secret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto handle = send(redeemer, framed(request(upper)));
  const std::string asked = answer_next(true);
  auto got = rt.block_on(handle.join());
  ASSERT_TRUE(got && *got) << (got ? got->error().chain() : got.error().chain());
  ASSERT_TRUE(std::holds_alternative<Approved>(**got));
  const auto& approved = std::get<Approved>(**got);

  const auto bytes = *core::hex_decode(secret);
  const std::string code = confirmation_code(bytes, redeemer.device(), offerer.device());
  EXPECT_EQ(asked, R"({"deviceName":"laptop","code":")" + code + "\"}");
  EXPECT_EQ(approved.phrase, offerer.state->master_phrase());
  ASSERT_FALSE(approved.devices.empty());
  // The offerer puts itself last in the list it hands over and leaves the redeemer out, although
  // it records the redeemer in its own account devices.
  EXPECT_EQ(approved.devices.back(), offerer.device());
  EXPECT_EQ(std::count(approved.devices.begin(), approved.devices.end(), redeemer.device()), 0);
  ASSERT_TRUE(approved.profile);
  EXPECT_EQ(approved.profile->username, offerer.state->profile().username);
  EXPECT_EQ(offerer.state->account_devices(), std::vector<std::string>{redeemer.device()});
  EXPECT_EQ(offerer.emitted("pairing-finished").size(), 1u);
  EXPECT_FALSE(pairing->expires_in());

  // The code was used up: a second device is told there is none.
  start(other);
  EXPECT_EQ(denial(outcome(other, framed(request(secret)))), "\"noCode\"");
  // Still one question: neither the wrong secrets nor the spent one reached the user.
  EXPECT_EQ(offerer.emitted("pairing-requested").size(), 1u);
  EXPECT_TRUE(eventually([&] {
    return count("a pairing was attempted with the wrong secret") == 2 &&
           count("a pairing was attempted with no offer standing") == 1;
  }));
  EXPECT_EQ(count(secret), 0u);
}

TEST_F(PairingExchange, RefusedOrUnansweredRequestsAreDeniedAfterTheUserStopsBeingAsked) {
  auto refused = send(redeemer, framed(request(open_offer())));
  answer_next(false);
  EXPECT_EQ(denial(rt.block_on(refused.join()).value()), "\"refused\"");

  // Nobody answers: the user's question ends first, then the denial.
  pairing->set_limits({.decision = 300ms, .close = 10s});
  auto unanswered = send(redeemer, framed(request(open_offer())));
  EXPECT_TRUE(offerer.shell->wait_emitted("pairing-requested", 2, 60s));
  EXPECT_EQ(denial(rt.block_on(unanswered.join()).value()), "\"noAnswer\"");
  // A refusal and a timeout each end the question with "pairing-finished", and a decision arriving
  // after that finds nothing to answer.
  EXPECT_EQ(offerer.emitted("pairing-finished").size(), 2u);
  EXPECT_FALSE(pairing->decide(true));
  EXPECT_TRUE(offerer.state->account_devices().empty());
}

TEST_F(PairingExchange, FramesUpToTheLimitAreReadAndLongerOnesAreNot) {
  std::string exact = request(std::string(64, '0'));
  // Trailing blanks are valid after a JSON value, so the padded frame still parses and gets as far
  // as "noCode", no offer being open.
  exact.resize(kFrameLimit, ' ');
  std::string over(4, '\0');
  // The length goes first as four bytes, lowest first. Only "{}" follows the oversized length, so
  // the refusal has to come from the prefix alone, without waiting for the body.
  const std::uint32_t n = kFrameLimit + 1;
  for (int i = 0; i < 4; ++i) over[i] = static_cast<char>(n >> (8 * i));
  struct Case {
    std::string name;
    std::string bytes;
    std::string outcome;
    std::string logged;
    // Counts add up over the cases. "reading the request" also matches the line logged for the
    // oversized frame, so the empty frame brings it to 2.
    std::size_t times;  // in the log so far
  } cases[] = {
      {"exactly the limit is read", framed(exact), "\"noCode\"", "no offer standing", 1},
      {"one over is refused unread", over + "{}", "error", "reading the request: pairing frame too large", 1},
      {"empty is no request", framed(""), "error", "reading the request", 2},
  };
  for (const auto& c : cases) {
    const auto got = denial(outcome(redeemer, c.bytes));
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << c.name << ": " << got;
    EXPECT_TRUE(eventually([&] { return count(c.logged) == c.times; })) << c.name;
  }
}

TEST_F(PairingExchange, AnApprovalTooLargeToReadIsNeitherSentNorRecorded) {
  std::vector<state::FriendRecord> friends;
  for (int i = 0; i < 600; ++i) {
    state::FriendRecord f;
    // The index is spread over the first two bytes so that all 600 accounts differ: 300 becomes 44
    // and 1. One byte alone would repeat after 256.
    f.account = core::hex_encode(std::array<std::uint8_t, 32>{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
    f.username = "friend " + std::to_string(i);
    f.card_namespace = std::string(64, 'c');
    // Each record carries at least 528 characters in account, namespace and ticket, so 600 of them
    // exceed 316,000 before names and JSON are added.
    f.card_ticket = std::string(400, 't');
    friends.push_back(std::move(f));
  }
  ASSERT_TRUE(offerer.state->write_friends(std::move(friends)));
  auto handle = send(redeemer, framed(request(open_offer())));
  answer_next(true);
  auto got = rt.block_on(handle.join());
  // The outer result says the task ran to its end; the inner one fails because no approval
  // arrived. The user did say yes, yet the device must stay unrecorded, or the account would list
  // one that never received it.
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(eventually([&] { return count("too large to hand over") == 1; }));
  EXPECT_TRUE(offerer.state->account_devices().empty());
}

}  // namespace
}  // namespace quor::p2p::pairing
