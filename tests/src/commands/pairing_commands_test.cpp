// The pairing commands between real nodes on loopback: O offers, a fresh
// device redeems; scripted offerers give the answers a real one rarely does.
#include "src/commands/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/pairing/code.h"
#include "src/p2p/pairing/pairing.h"
#include "tests/src/commands/loopback_commands.h"
#include "tests/src/p2p/scripted_greeter.h"

namespace quor::commands::pairing {
namespace {

using p2p::testing::framed;
using p2p::testing::Peer;
using p2p::testing::ScriptedGreeter;
using namespace std::chrono_literals;

class PairingCommands : public testing::LoopbackCommands {
 protected:
  void SetUp() override {
    LoopbackCommands::SetUp();
    // As start-up does: pairings are answered from the state this shell holds.
    for (Peer* p : {&o, &m, &n}) p->node.pairing()->serve(p->shell);
  }
  Limits quick() const { return Limits{.online = 10ms, .picture = 10s, .catch_up = 1s, .pass = 20ms}; }
  // start_pairing without its wait for a relay these nodes never reach.
  std::string offer(Peer& p, std::optional<std::uint32_t> minutes) {
    auto got = rt.block_on(start_pairing(*p.state, minutes, quick()));
    return got ? reply::pairing_offer(*got) : got.error().display();
  }
  // Fields of start_pairing's answer, {"ticket":…,"online":…,"expiresAt":…}.
  static std::string ticket_of(const std::string& offer) {
    const std::string key = R"("ticket":")";
    const auto at = offer.find(key);
    EXPECT_NE(at, std::string::npos) << offer;
    if (at == std::string::npos) return {};
    return offer.substr(at + key.size(), offer.find('"', at + key.size()) - at - key.size());
  }
  static std::uint64_t ends_of(const std::string& offer) {
    const auto at = offer.find(R"("expiresAt":)");
    EXPECT_NE(at, std::string::npos) << offer;
    return at == std::string::npos ? 0 : std::stoull(offer.substr(at + 12));
  }
  std::string redeem(Peer& p, const std::string& ticket) {
    auto got = rt.block_on(redeem_pairing(*p.shell, *p.state, ticket, false, quick()));
    return got ? reply::redeemed_pairing(*got) : got.error().display();
  }
  // A code naming a scripted offerer that answers with `script`.
  std::string scripted(std::string script, std::string secret = std::string(64, 'a')) {
    offerers.push_back(std::make_unique<ScriptedGreeter>(rt, std::move(script), p2p::kPairAlpn));
    return p2p::pairing::encode({p2p::invite::endpoint_addr(offerers.back()->addr()), std::move(secret)});
  }
  void TearDown() override {
    for (auto& g : offerers) rt.block_on(g->close());
    offerers.clear();
    LoopbackCommands::TearDown();
  }
  std::vector<std::unique_ptr<ScriptedGreeter>> offerers;
};

TEST(PairingLifetime, MinutesAreClampedToFiveMinutesAndADay) {
  struct Case {
    std::optional<std::uint32_t> minutes;
    std::chrono::seconds lifetime;
  } cases[] = {{0u, 300s}, {1u, 300s}, {5u, 300s}, {6u, 360s}, {2000u, 86'400s}, {UINT32_MAX, 86'400s},
               {std::nullopt, 1'800s}};
  for (const auto& c : cases) EXPECT_EQ(lifetime(c.minutes), c.lifetime) << c.minutes.value_or(0);
}

TEST_F(PairingCommands, AnOfferStandsUntilStoppedAndAnswersNothingWhenNobodyAsks) {
  const std::string first = call(o, "start_pairing", R"({"minutes":10})");
  const std::string second = offer(o, std::nullopt);
  const auto a = p2p::pairing::decode(ticket_of(first));
  const auto b = p2p::pairing::decode(ticket_of(second));
  ASSERT_TRUE(a && b) << first << second;
  EXPECT_EQ(a->secret, b->secret);
  EXPECT_EQ(a->addr.id.key, o.node.node_id());
  const std::uint64_t a_ends = ends_of(first), b_ends = ends_of(second);
  EXPECT_LE(std::max(a_ends, b_ends) - std::min(a_ends, b_ends), 1000u);
  EXPECT_NEAR(static_cast<double>(a_ends) - static_cast<double>(core::schema::now_millis()), 600'000.0, 60'000.0);

  const std::string stretched = call(o, "set_pairing_lifetime", R"({"minutes":2000})");
  // The lifetime counts from the opening, moments ago.
  EXPECT_NEAR(std::stod(stretched) - static_cast<double>(core::schema::now_millis()), 86'400'000.0, 60'000.0);
  EXPECT_EQ(call(o, "answer_pairing", R"({"allow":true})"), "false");
  EXPECT_EQ(call(o, "stop_pairing", "{}"), "null");
  EXPECT_EQ(call(o, "set_pairing_lifetime", R"({"minutes":30})"), "null");
  EXPECT_FALSE(o.node.pairing()->expires_in());
  EXPECT_EQ(call(o, "get_pairing_progress", "{}"), "null");
}

TEST_F(PairingCommands, AnAllowedDeviceTakesTheAccountItsFriendsAndServersUp) {
  ASSERT_NO_FATAL_FAILURE(found());
  p2p::state::FriendRecord f;
  f.account = platform::docs::NamespaceSecret::generate().id().to_string();
  f.username = "ada";
  f.card_namespace = platform::docs::NamespaceSecret::generate().id().to_string();
  f.card_ticket = "ticket";
  ASSERT_TRUE(o.state->remember_friend(f));
  const std::string ticket = ticket_of(offer(o, std::nullopt));
  n.node.endpoint().add_node_addr(o.addr());  // the code names no loopback address

  auto redeeming = rt.spawn(redeem_pairing(*n.shell, *n.state, ticket, false, quick()));
  ASSERT_TRUE(o.shell->wait_emitted("pairing-requested", 1, 60s));
  ASSERT_EQ(n.emitted("pairing-code").size(), 1u);
  const std::string code = n.emitted("pairing-code")[0];
  EXPECT_NE(o.emitted("pairing-requested")[0].find("\"code\":" + code), std::string::npos) << code;
  EXPECT_EQ(call(o, "answer_pairing", R"({"allow":true})"), "true");
  auto got = rt.block_on(redeeming.join());
  ASSERT_TRUE(got && *got) << (got ? got->error().display() : got.error().message());
  EXPECT_EQ((*got)->account_id, o.account());
  EXPECT_EQ((*got)->servers_adopted, 1u);
  EXPECT_EQ((*got)->friends_adopted, 1u);

  EXPECT_EQ(n.account(), o.account());
  EXPECT_TRUE(n.state->friend_record(f.account));
  const auto servers = n.state->server_records();
  ASSERT_TRUE(servers && servers->size() == 1u);
  EXPECT_EQ(servers->front().namespace_id, ns_text);
  EXPECT_EQ(o.state->account_devices(), std::vector<std::string>{n.device()});
  const auto others = n.state->account_devices();
  EXPECT_NE(std::find(others.begin(), others.end(), o.device()), others.end());

  // The friend's card never comes here, so the catch-up ends in the background.
  ASSERT_TRUE(eventually([&] { return count_of(n, "pairing-progress", "background") == 1; }));
  auto phases = n.emitted("pairing-progress");
  ASSERT_GE(phases.size(), 8u);
  phases.resize(6);
  EXPECT_EQ(phases, (std::vector<std::string>{
                        R"({"phase":"connecting","detail":"Waiting for the other device","done":0,"total":0})",
                        R"({"phase":"account","detail":"Taking on the account","done":0,"total":0})",
                        R"({"phase":"friends","detail":"Taking up your friends","done":0,"total":1})",
                        R"({"phase":"friends","detail":"Taking up your friends","done":1,"total":1})",
                        R"({"phase":"servers","detail":"Taking up your servers","done":0,"total":1})",
                        R"({"phase":"servers","detail":"Taking up your servers","done":1,"total":1})"}));
  EXPECT_TRUE(n.emitted("pairing-progress").back().starts_with(
      R"({"phase":"background","detail":"Still catching up in the background",)"));
  EXPECT_EQ(call(n, "get_pairing_progress", "{}"), n.emitted("pairing-progress").back());
}

TEST_F(PairingCommands, RefusalsAndBrokenAnswersSayWhatHappened) {
  std::string over(4, '\0');
  const std::uint32_t n_over = p2p::pairing::kFrameLimit + 1;
  for (int i = 0; i < 4; ++i) over[i] = static_cast<char>(n_over >> (8 * i));
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {framed(R"({"t":"denied","reason":"noCode"})"),
       "that code has expired or was cancelled \u2014 a code lasts thirty minutes and works once. On the other "
       "device, choose Add another device again and use the new code"},
      {framed(R"({"t":"denied","reason":"wrongCode"})"),
       "that is not the code the other device is showing now \u2014 it may have been copied incompletely, or "
       "replaced by a newer one"},
      {framed(R"({"t":"denied","reason":"codeInUse"})"),
       "another device is already using that code. On the other device, choose Add another device again for a "
       "new one"},
      {framed(R"({"t":"denied","reason":"refused"})"), "the other device said no"},
      {framed(R"({"t":"denied","reason":"noAnswer"})"),
       "nobody answered on the other device \u2014 a prompt appears there with six digits; check they match and "
       "choose Allow within two minutes"},
      {framed(R"({"t":"denied"})"), "the other device did not allow this"},
      {over + "{}", "the other device stopped answering"},
      {framed(R"({"t":"approved"})"), "the other device stopped answering"},
  };
  const std::string before = n.account();
  for (const auto& c : cases) EXPECT_EQ(redeem(n, scripted(c.script)), c.error) << c.script;
  EXPECT_EQ(n.account(), before);

  // This device's own code is refused before anything is shown or sent.
  const std::string own = p2p::pairing::encode({p2p::invite::endpoint_addr(o.addr()), std::string(64, 'a')});
  const std::size_t shown = o.emitted("pairing-progress").size();
  EXPECT_EQ(redeem(o, own),
            "that code is this device's own \u2014 show it on the other device and scan it here");
  EXPECT_EQ(o.emitted("pairing-progress").size(), shown);
  EXPECT_TRUE(o.emitted("pairing-code").empty());

  // A secret two digits short is found damaged once the connecting shows.
  EXPECT_EQ(redeem(m, scripted(framed(R"({"t":"denied"})"), std::string(62, 'a'))), "that pairing code is damaged");
  EXPECT_EQ(m.emitted("pairing-progress"),
            std::vector<std::string>{
                R"({"phase":"connecting","detail":"Waiting for the other device","done":0,"total":0})"});
  EXPECT_TRUE(m.emitted("pairing-code").empty());
}

TEST_F(PairingCommands, CatchingUpEndsReadyWithNothingToWaitForAndInTheBackgroundOtherwise) {
  rt.block_on(catch_up(m.shell, quick()));
  EXPECT_EQ(m.emitted("pairing-progress"),
            std::vector<std::string>{R"({"phase":"ready","detail":"This device is ready","done":0,"total":0})"});

  p2p::state::FriendRecord f;
  f.account = "someone";
  f.username = "bo";
  f.card_namespace = "not a namespace";
  f.card_ticket = "ticket";
  ASSERT_TRUE(n.state->remember_friend(f));
  rt.block_on(catch_up(n.shell, quick()));
  const auto reports = n.emitted("pairing-progress");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[reports.size() - 2], R"({"phase":"syncing","detail":"Waiting for bo","done":0,"total":1})");
  EXPECT_EQ(reports.back(),
            R"({"phase":"background","detail":"Still catching up in the background","done":0,"total":1})");
}

}  // namespace
}  // namespace quor::commands::pairing
