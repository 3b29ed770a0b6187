// Presence over the broadcast topic: the receive step's checks on single
// messages, and three real nodes of one server meeting on its topic.
#include "src/p2p/presence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/public_key.h"
#include "core/master.h"
#include "formats/claim.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/p2p/loopback_server.h"

namespace quor::p2p::presence {
namespace {

using core::master::MasterKey;
using core::crypto::SigningKey;
using namespace std::chrono_literals;

// A claim from any account's device, signed as that device would.
std::string claim_text(const MasterKey& account, const SigningKey& device, std::string_view ns,
                       std::uint64_t issued_at) {
  core::claim::Claim c;
  c.namespace_id = std::string(ns);
  c.account = account.account_id();
  c.issued_at = issued_at;
  c.device_cert = account.certify(core::public_key_text(device.public_key()), "desk", 1);
  c.signature = core::hex_encode(device.sign(
      core::claim::Claim::signing_bytes(ns, c.account, c.status, c.voice_channel, c.live_channel, issued_at)));
  return formats::json::write(c);
}

std::string some_namespace() { return platform::docs::NamespaceSecret::generate().id().to_string(); }

// A wall clock the test moves by hand, shared by every node. Each reading
// is a millisecond on from the last, so no two claims of a device are the
// same bytes, which the topic would drop as a repeat.
struct TestClock {
  std::shared_ptr<std::atomic<std::uint64_t>> at =
      std::make_shared<std::atomic<std::uint64_t>>(core::schema::now_millis());
  std::uint64_t operator()() const { return at->fetch_add(1); }
};

class PresenceTopic : public testing::LoopbackServer {
 protected:
  Received receive_text(testing::Peer& p, std::string_view ns, std::string text, std::uint64_t now) {
    const Bytes content(text.begin(), text.end());
    return run(receive(*p.state, ns, content, now));
  }
  Timers timers(std::chrono::milliseconds heartbeat) const {
    return Timers{.heartbeat = heartbeat, .check = 20ms, .broadcast = 3s, .join = 3s, .now = clock};
  }
  // The timers with a clock that counts its readings.
  Timers counting(Timers base, std::shared_ptr<std::atomic<int>> readings) const {
    base.now = [clock = clock, readings] {
      readings->fetch_add(1);
      return clock();
    };
    return base;
  }
  // Starts O's task with nobody to meet and checks that, once it has
  // settled, its clock is read no more for a while; returns the count then.
  int start_o_alone_and_expect_quiet(const Timers& t, const std::atomic<int>& readings) {
    EXPECT_TRUE(spawn(*o.shell, o.node, ns_text, {}, t));
    EXPECT_TRUE(eventually([&] { return o.state->presence_sender(ns_text).has_value(); }));
    std::this_thread::sleep_for(100ms);
    const int settled = readings.load();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(readings.load(), settled);
    return settled;
  }
  bool sees(const testing::Peer& p, const testing::Peer& other) const {
    return p.state->device_presence(ns_text, other.device()).has_value();
  }

  TestClock clock;
  testing::Peer stranger;
};

TEST_F(PresenceTopic, ReceiveChecksSizeClockAndSignatureBeforeStoring) {
  const MasterKey account = MasterKey::generate();
  const SigningKey device = SigningKey::generate();
  const std::uint64_t now = 10'000'000;
  struct Case {
    std::string name;
    std::function<std::string(std::string_view ns)> message;
    Received outcome;
    std::string logged;  // "" when accepted
  } cases[] = {
      {"75,000 ms old is still fresh", [&](auto ns) { return claim_text(account, device, ns, now - 75'000); },
       {true, true}, ""},
      {"75,001 ms old", [&](auto ns) { return claim_text(account, device, ns, now - 75'001); }, {},
       "skew_ms=-75001"},
      {"60,000 ms ahead", [&](auto ns) { return claim_text(account, device, ns, now + 60'000); }, {true, true}, ""},
      {"60,001 ms ahead", [&](auto ns) { return claim_text(account, device, ns, now + 60'001); }, {},
       "skew_ms=60001"},
      {"exactly 4096 bytes",
       [&](auto ns) {
         std::string t = claim_text(account, device, ns, now);
         t.resize(formats::kMaxClaimMessage, ' ');
         return t;
       },
       {true, true}, ""},
      {"4097 bytes",
       [&](auto ns) {
         std::string t = claim_text(account, device, ns, now);
         t.resize(formats::kMaxClaimMessage + 1, ' ');
         return t;
       },
       {}, "bytes=4097"},
      {"not a claim", [](auto) { return std::string("{}"); }, {}, "this build cannot read"},
      {"another topic's claim", [&](auto) { return claim_text(account, device, some_namespace(), now); }, {},
       "names another topic"},
      {"signed by another device",
       [&](auto ns) {
         std::string t = claim_text(account, SigningKey::generate(), ns, now);
         auto c = formats::json::read<core::claim::Claim>(t);
         c->device_cert = account.certify(core::public_key_text(device.public_key()), "desk", 1);
         return formats::json::write(*c);
       },
       {}, "signature does not verify"},
  };
  for (const auto& c : cases) {
    const std::string ns = some_namespace();  // held by nobody: no authority to ask
    const std::size_t before = c.logged.empty() ? 0 : count(c.logged);
    EXPECT_EQ(receive_text(o, ns, c.message(ns), now), c.outcome) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(eventually([&] { return count(c.logged) == before + 1; })) << c.name;
    }
  }
}

TEST_F(PresenceTopic, ACallsNamespaceHearsOnlyItsTwoAccounts) {
  const MasterKey partner = MasterKey::generate();
  state::FriendRecord f;
  f.account = partner.account_id();
  f.username = "partner";
  f.card_namespace = some_namespace();
  f.card_ticket = "t";
  f.dm_namespace = some_namespace();
  ASSERT_TRUE(o.state->remember_friend(f));
  const auto call = dm::call_namespace(*o.state, f.account);
  ASSERT_TRUE(call);
  const std::string ns = call->to_string();
  const std::uint64_t now = core::schema::now_millis();
  EXPECT_EQ(receive_text(o, ns, claim_text(partner, SigningKey::generate(), ns, now), now), (Received{true, true}));
  EXPECT_EQ(receive_text(o, ns, claim_text(MasterKey::generate(), SigningKey::generate(), ns, now), now), Received{});
  EXPECT_TRUE(eventually([&] { return count("from somebody not in this server") == 1; }));
}

TEST_F(PresenceTopic, ThreeDevicesMeetAndOneThatLeavesIsDroppedAfterTheFreshWindow) {
  found();
  join_members();
  // O and N never repeat themselves: they are heard through the first
  // announcement and the answer to a newcomer. M keeps repeating.
  ASSERT_TRUE(spawn(*o.shell, o.node, ns_text, {m.node.node_id(), n.node.node_id()}, timers(1h)));
  ASSERT_TRUE(spawn(*m.shell, m.node, ns_text, {o.node.node_id()}, timers(50ms)));
  ASSERT_TRUE(spawn(*n.shell, n.node, ns_text, {o.node.node_id()}, timers(1h)));
  EXPECT_FALSE(spawn(*o.shell, o.node, ns_text, {}, timers(1h)));
  for (auto* p : {&o, &m, &n}) {
    for (auto* other : {&o, &m, &n}) {
      if (p != other) {
        EXPECT_TRUE(eventually([&] { return sees(*p, *other); })) << p->device() << " " << other->device();
      }
    }
  }
  EXPECT_GE(count_of(o, "presence-changed", ns_text), 2u);

  // A device of no member of the server, with a valid claim, is not stored.
  start(stranger);
  const std::uint64_t now = clock();
  const std::string forged = formats::json::write(claim(*stranger.state, ns_text, now));
  EXPECT_EQ(receive_text(o, ns_text, forged, now), Received{});
  EXPECT_FALSE(o.state->device_presence(ns_text, stranger.device()));

  // A newer claim of M's that differs only in its carrier and mobile flag
  // changes nothing that is shown.
  auto quiet = claim(*m.state, ns_text, clock() + 1'000);
  quiet.mobile = true;
  quiet.carried_by = o.device();
  EXPECT_EQ(receive_text(o, ns_text, formats::json::write(quiet), clock()), Received{});
  const auto stored = o.state->device_presence(ns_text, m.device());
  EXPECT_TRUE(stored && stored->mobile);  // taken, yet nothing shown changed
  m.state->voice().set_call(ns_text, {"voice-1"});
  EXPECT_EQ(receive_text(o, ns_text, formats::json::write(claim(*m.state, ns_text, clock() + 2'000)), clock()),
            (Received{true, false}));
  m.state->voice().leave();

  // N leaves; 80 s on, O's check has dropped it and M is still there.
  n.state->stop_sync_task(ns_text);
  const std::size_t changes = count_of(o, "presence-changed", ns_text);
  *clock.at += 80'000;
  EXPECT_TRUE(eventually([&] { return !sees(o, n) && sees(o, m); }));
  EXPECT_GT(count_of(o, "presence-changed", ns_text), changes);
}

TEST_F(PresenceTopic, AShorterFreshWindowDropsASilentDeviceSooner) {
  found();
  join_members();
  Timers quick = timers(1h);
  quick.fresh = 2s;
  ASSERT_TRUE(spawn(*o.shell, o.node, ns_text, {n.node.node_id()}, quick));
  ASSERT_TRUE(spawn(*n.shell, n.node, ns_text, {o.node.node_id()}, timers(1h)));
  ASSERT_TRUE(eventually([&] { return sees(o, n); }));

  // N falls silent. Inside the window O's checks keep it listed; past the
  // window (and long before the default one ends) they drop it.
  n.state->stop_sync_task(ns_text);
  *clock.at += 1'500;
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sees(o, n));
  const std::size_t changes = count_of(o, "presence-changed", ns_text);
  *clock.at += 1'000;
  EXPECT_TRUE(eventually([&] { return !sees(o, n); }));
  EXPECT_GT(count_of(o, "presence-changed", ns_text), changes);
}

TEST_F(PresenceTopic, ACheckWithNothingToAgeSleepsUntilAClaimIsStored) {
  found();
  // Every check reads the task's clock; so does an announcement.
  auto readings = std::make_shared<std::atomic<int>>(0);
  Timers quiet = counting(timers(1h), readings);
  quiet.fresh = 1s;
  // Alone in the server, with nobody heard: dozens of check periods pass
  // without one check.
  const int settled = start_o_alone_and_expect_quiet(quiet, *readings);

  // A claim stored from outside the task (as a host's check-in stores them)
  // wakes the check, which ages it out once it is stale.
  const std::uint64_t now = clock();
  o.state->remember_presence(ns_text, claim(*m.state, ns_text, now), now, quiet.fresh);
  ASSERT_TRUE(o.state->device_presence(ns_text, m.device()).has_value());
  const std::size_t changes = count_of(o, "presence-changed", ns_text);
  *clock.at += 2'000;
  EXPECT_TRUE(eventually([&] { return count_of(o, "presence-changed", ns_text) > changes; }));
  EXPECT_GT(readings->load(), settled);
}

TEST_F(PresenceTopic, HeartbeatsWaitForSomebodyOnTheTopicToHearThem) {
  found();
  join_members();
  // Every announcement reads the task's clock, and nothing else does while
  // no claim is stored to age.
  auto readings = std::make_shared<std::atomic<int>>(0);
  // Alone on the topic: a score of heartbeat periods pass without a claim.
  start_o_alone_and_expect_quiet(counting(timers(20ms), readings), *readings);

  // With a neighbour the heartbeats go out again: M keeps hearing newer
  // claims of O's, more than the greeting and the answer to a newcomer.
  ASSERT_TRUE(spawn(*m.shell, m.node, ns_text, {o.node.node_id()}, timers(1h)));
  std::set<std::uint64_t> heard;
  EXPECT_TRUE(eventually([&] {
    if (auto seen = m.state->device_presence(ns_text, o.device())) heard.insert(seen->issued_at);
    return heard.size() >= 6;
  }));
}

}  // namespace
}  // namespace quor::p2p::presence
