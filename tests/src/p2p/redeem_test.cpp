// A joining device asks scripted greeters on loopback: each reads the
// request and writes back exactly the bytes its script says (or nothing).
#include "src/p2p/joining/redeem.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/hex.h"
#include "platform/docs/ticket.h"
#include "tests/src/p2p/peers_fixture.h"
#include "tests/src/p2p/scripted_greeter.h"
#include "tests/support/net/local_relay.h"

namespace quor::p2p::joining {
namespace {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
using testing::framed;
using testing::ScriptedGreeter;
using testing::ticket_of;
using namespace std::chrono_literals;

// Stand-ins in a table of greeter scripts: this device, and an address with
// nothing behind it.
constexpr char kSelf[] = "self";
constexpr char kNowhere[] = "nowhere";

// Runs redeem for one joining device against greeters that the test scripts. A test builds an
// invite with invite_to, passes it to outcome, and then compares the text, the requests the
// greeters read and the warnings logged.
class Redeem : public testing::PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    start(joiner);
  }
  // Destroying a greeter only aborts its task, while closing its endpoint needs the runtime. So
  // greeters are closed and dropped before the base class tears down.
  void TearDown() override {
    for (auto& g : greeters) rt.block_on(g->close());
    greeters.clear();
    PeersTest::TearDown();
  }
  // A greeter answering with `script`, as an invite names it.
  formats::EndpointAddr greeter(std::optional<std::string> script) {
    // Held through unique_ptr, so that pointers to earlier greeters stay valid while the vector
    // grows.
    greeters.push_back(std::make_unique<ScriptedGreeter>(rt, std::move(script)));
    return invite::endpoint_addr(greeters.back()->addr());
  }
  // Well formed unless a test spoils it: the namespace id belongs to server, whose ticket the
  // admitting greeters hand out, and the secret is the hex text of 32 bytes, the first of them 7.
  invite::JoinTicket invite_to(std::vector<formats::EndpointAddr> who) {
    return invite::JoinTicket{.namespace_id = server.id().to_string(),
                              .greeters = std::move(who),
                              .invite_id = "inv",
                              .secret = core::hex_encode(std::array<std::uint8_t, 32>{7}),
                              .name = std::nullopt,
                              .owner = std::nullopt};
  }
  // Folds both results into one string so that a table can hold either: "ticket " and the ticket
  // on success, the bare error message otherwise.
  std::string outcome(const invite::JoinTicket& invite, RedeemLimits limits = {}) {
    auto got = rt.block_on(redeem(*joiner.state, invite, limits));
    return got ? "ticket " + *got : got.error().message();
  }
  formats::EndpointAddr self() { return invite::endpoint_addr(joiner.addr()); }
  // An address with nothing behind it: no relay, no direct address.
  static formats::EndpointAddr nowhere() {
    // A fresh key on each call, so two such addresses never name the same device.
    return invite::endpoint_addr(net::NodeAddr{.node_id = core::crypto::SigningKey::generate().public_key(),
                                               .relay_url = std::nullopt,
                                               .direct_addresses = {}});
  }

  testing::Peer joiner;
  docs::NamespaceSecret server = docs::NamespaceSecret::generate();
  // Must stay below server: members are initialised in the order they are declared, and this one
  // reads server.
  std::string ticket = ticket_of(server);
  std::vector<std::unique_ptr<ScriptedGreeter>> greeters;
};

TEST_F(Redeem, InvitesThatCannotBeRedeemedAskNobody) {
  // The greeter is real and would answer. Its empty request list at the end shows that the damaged
  // secret was noticed before anybody was asked.
  auto bad_secret = invite_to({greeter(framed(R"({"t":"declined"})"))});
  // Three characters cannot be the hex text of 32 bytes.
  bad_secret.secret = "abc";
  auto bad_server = invite_to({nowhere()});
  bad_server.namespace_id = "not a server";
  struct Case {
    invite::JoinTicket invite;
    std::string text;
  } cases[] = {
      {bad_secret, "that invite is damaged"},
      {bad_server, "that invite names no valid server"},
      {invite_to({}), "that invite names nobody to ask"},
      {invite_to({self(), self()}), "that invite is to a server this device already owns"},
  };
  // The last case names this device twice and nobody else, which has a message of its own and not
  // the one for an empty list.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.invite), c.text) << c.text;
  EXPECT_TRUE(greeters[0]->requests().empty());
  // The greeter warnings checked in the other tests begin with these words, so zero means that no
  // attempt was logged.
  EXPECT_EQ(count("a greeter"), 0u);
}

// Greeters are asked in the order of the invite. Admitted with the right ticket, declined, refused
// and closed end the search. Elsewhere, an unreachable greeter or an unusable answer moves on to
// the next. If nobody decides, the last elsewhere reason is shown, or the general text when there
// was none.
TEST_F(Redeem, GreetersInTurnUntilOneDecides) {
  const std::string admitted = framed(R"({"t":"admitted","ticket":")" + ticket + "\"}");
  // A valid ticket, but for another namespace than the invite names, so redeem must not accept it.
  const std::string other = framed(R"({"t":"admitted","ticket":")" + ticket_of(docs::NamespaceSecret::generate()) + "\"}");
  std::string exact = R"({"t":"admitted","ticket":")" + ticket + "\"}";
  // JSON allows trailing spaces, so the padding brings the payload to exactly the limit without
  // changing its meaning. Together with too_large, which is one byte longer, this fixes the limit
  // as inclusive.
  exact.resize(core::door::kJoinFrameLimit, ' ');
  std::string too_large = framed(std::string(core::door::kJoinFrameLimit + 1, ' '));
  const auto elsewhere = [](std::string reason) { return framed(R"({"t":"elsewhere","reason":")" + reason + "\"}"); };
  const std::string nobody =
      "nobody is home to let you in \u2014 a device of the server owner has to be online, so try again later";
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> scripts;  // one greeter each, or kSelf or kNowhere
    std::string outcome;
    // Matched to scripts by position. In "declined ends it" the values {1, 1, 0} mean that the
    // first greeter passed the request on, the second decided, and the third was never asked.
    std::vector<std::size_t> asked;                    // requests each greeter read
    std::vector<std::string> warnings;                 // logged, in any order
  } cases[] = {
      {"this device skipped", {kSelf, admitted, kSelf}, "ticket " + ticket, {0, 1, 0}, {}},
      {"unreachable then admitted", {kNowhere, admitted}, "ticket " + ticket, {0, 1}, {"a greeter could not be reached"}},
      {"second reason wins", {elsewhere("Ada is away"), elsewhere("Bo is away")},
       "Bo is away, and none of their devices is online right now \u2014 try again later", {1, 1},
       {"a greeter passed the request on", "a greeter passed the request on"}},
      {"declined ends it", {elsewhere("Ada is away"), framed(R"({"t":"declined"})"), admitted},
       "the server owner did not let you in", {1, 1, 0}, {"a greeter passed the request on"}},
      {"refused", {framed(R"({"t":"refused"})"), admitted}, "that invite is not valid for this server any more", {1, 0}, {}},
      {"closed in the greeter's words", {framed(R"({"t":"closed","reason":"that invite has expired"})")},
       "that invite has expired", {1}, {}},
      {"another server's ticket", {other}, nobody, {1}, {"a greeter stopped answering"}},
      {"no ticket", {framed(R"({"t":"admitted","ticket":"hello"})"), admitted}, "ticket " + ticket, {1, 1},
       {"a greeter stopped answering"}},
      {"not an answer", {framed(R"({"t":"maybe"})"), std::string("\x01\x00"), admitted}, "ticket " + ticket,
       {1, 1, 1}, {"a greeter stopped answering", "a greeter stopped answering"}},
      {"one byte over the frame limit, then exactly the limit", {too_large, framed(exact)}, "ticket " + ticket,
       {1, 1}, {"a greeter stopped answering"}},
  };
  for (const auto& c : cases) {
    std::vector<formats::EndpointAddr> who;
    // Entries without a script get a null pointer, which keeps the positions in line with scripts
    // and asked.
    std::vector<ScriptedGreeter*> scripted;
    for (const auto& s : c.scripts) {
      // Compares the text held in the optional, not addresses. An empty optional matches neither
      // name and would become a silent greeter.
      if (s == kSelf) {
        who.push_back(self());
        scripted.push_back(nullptr);
      } else if (s == kNowhere) {
        who.push_back(nowhere());
        scripted.push_back(nullptr);
      } else {
        who.push_back(greeter(s));
        scripted.push_back(greeters.back().get());
      }
    }
    // The log runs through the whole table, so earlier cases have already left the same warnings.
    // Only the growth during this case is compared.
    std::map<std::string, std::size_t> before;
    for (const auto& w : c.warnings) before[w] = count(w);
    EXPECT_EQ(outcome(invite_to(who)), c.outcome) << c.name;
    for (std::size_t i = 0; i < scripted.size(); ++i) {
      // This device and the empty address have no greeter to question, so their 0 in asked is not
      // checked.
      if (!scripted[i]) continue;
      const auto requests = scripted[i]->requests();
      EXPECT_EQ(requests.size(), c.asked[i]) << c.name << " greeter " << i;
      // Whichever greeter is asked, it gets the same account, certificate and invite id.
      for (const auto& r : requests) {
        EXPECT_EQ(r.account, joiner.account()) << c.name;
        EXPECT_EQ(r.device_cert, joiner.state->device_cert()) << c.name;
        EXPECT_EQ(r.invite_id, "inv") << c.name;
      }
    }
    // Repeated warnings add up: two greeters passing the request on give a count of 2. A warning
    // the case does not list is not checked.
    std::map<std::string, std::size_t> want;
    for (const auto& w : c.warnings) ++want[w];
    for (const auto& [w, n] : want) EXPECT_EQ(count(w) - before[w], n) << c.name << ": " << w;
  }
}

TEST_F(Redeem, ASilentGreeterCostsOnlyItsTurn) {
  // Connects but never answers: the answer limit ends its turn.
  auto silent = invite_to({greeter(std::nullopt), nowhere()});
  // The connect limit is generous and the answer limit short, so only the silence can use up the
  // first turn. The address behind the second entry still gets its own turn afterwards.
  EXPECT_EQ(outcome(silent, {.connect = 12s, .answer = 200ms}),
            "nobody is home to let you in \u2014 a device of the server owner has to be online, so try again later");
  EXPECT_EQ(count("a greeter stopped answering"), 1u);
  EXPECT_EQ(count("a greeter could not be reached"), 1u);

  // Never finishes the handshake: the connect limit ends its turn.
  boost::asio::io_context io;
  // A bound socket that nobody reads: packets arrive and stay unanswered, where a closed port
  // could be reported back as an error. It has to live until the outcome is known. Port 0 lets the
  // system choose a free one.
  boost::asio::ip::udp::socket hole(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const net::NodeAddr mute{.node_id = core::crypto::SigningKey::generate().public_key(),
                           .relay_url = std::nullopt,
                           .direct_addresses = {hole.local_endpoint()}};
  // The limits are swapped against the case above: with 150 s for the answer, only the 200 ms
  // connect limit can end the turn quickly.
  EXPECT_EQ(outcome(invite_to({invite::endpoint_addr(mute)}), {.connect = 200ms, .answer = 150s}), kUnreachable);
  EXPECT_EQ(count("a greeter did not answer in time"), 1u);
}

TEST_F(Redeem, WithNoRelayBetweenUsASilentOwnerIsUnreachableFromHereAtOnce) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket hole(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto key = core::crypto::SigningKey::generate().public_key();
  const net::NodeAddr direct{.node_id = key, .relay_url = std::nullopt, .direct_addresses = {hole.local_endpoint()}};
  // The short limit for direct-only greeters ends the turn, not the long one.
  const RedeemLimits limits{.connect = 150s, .answer = 150s, .connect_direct_only = 200ms};
  // A greeter with no address at all waits for the LAN, and runs out too.
  EXPECT_EQ(outcome(invite_to({invite::endpoint_addr(direct), nowhere()}), limits), kUnreachable);
  // Two greeters, two timeouts: the silent address and the one without any address each ran into
  // the 200 ms limit.
  EXPECT_EQ(count("a greeter did not answer in time"), 2u);

  // A relay the invite names may carry the owner later: that is an owner
  // who is not home, and the long limit applies.
  auto relay = quor::testing::start_plain_relay(rt.executor());
  // The same key and the same silent address as before; only the relay is added, so it alone
  // accounts for the different message.
  net::NodeAddr relayed = direct;
  relayed.relay_url = relay->url;
  EXPECT_EQ(outcome(invite_to({invite::endpoint_addr(relayed)}),
                    {.connect = 300ms, .answer = 150s, .connect_direct_only = 150s}),
            "nobody is home to let you in \u2014 a device of the server owner has to be online, so try again later");
  // The count goes on from 2. The direct-only limit is 150 s here, so it was the 300 ms connect
  // limit that ended this turn.
  EXPECT_EQ(count("a greeter did not answer in time"), 3u);
}

}  // namespace
}  // namespace quor::p2p::joining
