/*
 * Checks how servers' relays come into use, from plain bookkeeping up to a running node. Relays
 * maps servers to relay URLs and reports which URL gains its first user or loses its last, while
 * RelayPins holds the certificate digest a server gave for a host name. P2pNode::set_vps_relay
 * feeds both and changes the endpoint's relay list to match, unless the node was started with the
 * user's own relay. The pins are asked when a relay's certificate is checked, so a change to them
 * also reaches a verifier that already exists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/relay_pins.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/state/temp_dir.h"

namespace quor::p2p {
namespace {

using namespace std::chrono_literals;
namespace runtime = platform::runtime;
using relay_pins::Pin;
using relay_pins::RelayPins;

using Opt = std::optional<std::string>;

// All steps run on one Relays object, so each expectation depends on the steps before it.
// Reordering or removing a row changes who still uses a relay.
TEST(Relays, BookkeepingTellsWhichRelayComesIntoUseAndWhichGoes) {
  struct Step {
    const char* server;
    // Empty means that the server has no relay from now on.
    Opt relay;
    // Filled only when the set of relays in use changes, not whenever a server changes. In the
    // fourth step s1 moves to B: B is added, but A is not removed because s2 still holds it.
    Opt added, removed;
  };
  // Two servers on relay A, one of them moving to B, then both leaving.
  const std::vector<Step> steps = {
      {"s1", "https://a", "https://a", {}},
      {"s2", "https://a", {}, {}},           // A already in use
      {"s2", "https://a", {}, {}},           // the same again changes nothing
      {"s1", "https://b", "https://b", {}},  // s2 still uses A
      {"s2", {}, {}, "https://a"},           // the last user of A goes
      {"s3", {}, {}, {}},                    // never had one
      {"s1", {}, {}, "https://b"},
  };
  Relays relays;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto change = relays.set(steps[i].server, steps[i].relay);
    EXPECT_EQ(change.added, steps[i].added) << "step " << i;
    EXPECT_EQ(change.removed, steps[i].removed) << "step " << i;
  }
  // Every server has let go by now, so no URL may be left behind.
  EXPECT_TRUE(relays.vps().empty());
}

TEST(Relays, MovingToARelayNobodyElseUsesAddsAndRemovesInOneStep) {
  Relays relays;
  relays.set("s1", "https://a");
  // s1 was the only user of A, so the one call must report both changes; a caller that handled
  // only added would keep A in use.
  auto change = relays.set("s1", "https://b");
  EXPECT_EQ(change.added, Opt("https://b"));
  EXPECT_EQ(change.removed, Opt("https://a"));
}

TEST(Relays, VpsListsEachRelayOnceSorted) {
  Relays relays;
  relays.set("s1", "https://z.example");
  relays.set("s2", "https://a.example");
  relays.set("s3", "https://z.example");
  // Two servers share the z relay, which is listed once. It was also set first, so the result
  // shows sorting and not the order of the calls.
  EXPECT_EQ(relays.vps(), (std::vector<std::string>{"https://a.example", "https://z.example"}));
}

TEST(RelayPins, APinHoldsOnlyForTheHostItCameWith) {
  RelayPins pins;
  // The braces set every byte to zero, so digest and other differ only in their first byte.
  Pin digest{};
  digest[0] = 7;
  Pin other{};
  other[0] = 8;
  // Without a pin nothing is accepted: an unknown host does not pass by default.
  EXPECT_FALSE(pins.accepts("relay.example", digest));
  pins.set("s1", "relay.example", digest);
  EXPECT_TRUE(pins.accepts("relay.example", digest));
  EXPECT_TRUE(pins.accepts("RELAY.example", digest));  // host names have no case
  EXPECT_FALSE(pins.accepts("evil.example", digest));
  // The host is right but the digest is not, and both must match.
  EXPECT_FALSE(pins.accepts("relay.example", other));

  // Copies share the map; a new pin for the server replaces the old one.
  RelayPins copy = pins;
  // Set through the copy and checked through the original, which proves that the map is shared.
  copy.set("s1", "relay.example", other);
  EXPECT_FALSE(pins.accepts("relay.example", digest));
  EXPECT_TRUE(pins.accepts("relay.example", other));
  // A missing digest clears the server's pin, even though the host is still named.
  copy.set("s1", "relay.example", std::nullopt);
  EXPECT_FALSE(pins.accepts("relay.example", other));
}

TEST(RelayPins, TheVerifierAsksThePinsAtCheckTime) {
  RelayPins pins;
  // Made before any pin exists. If it took a snapshot of the map here, the pin set below would
  // never be seen.
  auto check = relay_pins::verifier(pins);
  Pin digest{};
  digest[31] = 1;
  EXPECT_FALSE(check("localhost", digest));
  pins.set("s1", "localhost", digest);
  EXPECT_TRUE(check("localhost", digest));
}

// Starts real nodes on a runtime of its own. Tests name relays through set_vps_relay, then look at
// the endpoint's list, the connection state or the log.
class VpsRelayTest : public ::testing::Test {
 protected:
  P2pNode start(std::optional<std::string> relay = std::nullopt) {
    auto node = rt_.block_on(P2pNode::start(rt_.executor(), dir_.path(), std::move(relay), std::nullopt));
    EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
    // The fixture keeps the node as well as returning it, so that TearDown can shut it down after
    // the test's own variable is gone.
    node_ = *node;
    return *node;
  }
  void TearDown() override {
    // A test that never called start leaves a default node without a valid endpoint, and then
    // there is nothing to shut down.
    if (node_.endpoint().valid()) {
      EXPECT_TRUE(rt_.block_on(node_.shutdown()));
    }
  }
  // Waits for the relay at `url` to be connected, or for its last error.
  std::optional<platform::net::RelayState> settled(const P2pNode& node, const std::string& url) {
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& state : node.endpoint().home_relays())
        if (state.url == url && (state.connected || state.last_error)) return state;
      rt_.block_on(runtime::sleep(20ms));
    }
    return std::nullopt;
  }

  // Declared first and so destroyed last: the node and the folder go before the runtime they were
  // used with.
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2}};
  quor::testing::TempDir dir_;
  P2pNode node_;
};

TEST_F(VpsRelayTest, APinnedSelfSignedRelayIsUsedUnderItsOwnHostNameOnly) {
  auto relay = quor::testing::start_tls_relay(rt_.executor());
  auto node = start();
  // The port is known only once the relay is listening, so the URLs are built from the running
  // server.
  const std::string port = std::to_string(relay->server->local_addr().port());
  const std::string by_name = "https://localhost:" + port;
  const std::string by_address = "https://127.0.0.1:" + port;

  // One server's host reports the relay under its name with the digest;
  // another names the same relay by address without one.
  node.set_vps_relay("server-1", by_name, relay->cert_sha256);
  node.set_vps_relay("server-2", by_address, std::nullopt);
  EXPECT_EQ(node.endpoint().relays(), (std::vector<std::string>{by_name, by_address}));

  auto named = settled(node, by_name);
  ASSERT_TRUE(named.has_value());
  EXPECT_TRUE(named->connected) << named->last_error.value_or("");
  // The same certificate under another host name is not vouched for.
  auto addressed = settled(node, by_address);
  ASSERT_TRUE(addressed.has_value());
  EXPECT_FALSE(addressed->connected);
  EXPECT_NE(addressed->last_error.value_or("").find("certificate was refused"), std::string::npos);

  // Without the pin the relay is refused as well.
  node.set_vps_relay("server-1", std::nullopt, std::nullopt);
  // server-1 was the only user of the name, so that URL leaves the endpoint and its pin goes in
  // the same call.
  EXPECT_EQ(node.endpoint().relays(), std::vector<std::string>{by_address});
  EXPECT_FALSE(node.pins().accepts("localhost", relay->cert_sha256));
}

TEST_F(VpsRelayTest, ARelaySharedByTwoServersStaysUntilTheLastOneDropsIt) {
  quor::testing::TempDir log_dir;
  // Started before the node, so that the lines about relays reach this log.
  auto log = logging::start(log_dir.path(), true);
  ASSERT_TRUE(log.has_value()) << log.error().message();
  auto count = [&](const std::string& line) {
    auto text = log->tail(1 << 20);
    std::size_t n = 0;
    // Counts every occurrence by searching on from one past the last hit. The searched text ends
    // with the URL, so a line about another relay does not match.
    for (auto at = text->find(line); at != std::string::npos; at = text->find(line, at + 1)) ++n;
    return n;
  };
  const std::string url = "https://relay.example:4443";
  const std::string added = "using a VPS's relay url=" + url;
  const std::string removed = "no server here uses this VPS relay any more url=" + url;

  auto node = start();
  node.set_vps_relay("s1", url, std::nullopt);
  node.set_vps_relay("s2", url, std::nullopt);
  EXPECT_EQ(node.endpoint().relays(), std::vector<std::string>{url});
  // The second server names a relay already in use, so the line is logged once and not once per
  // server.
  EXPECT_EQ(count(added), 1u);
  node.set_vps_relay("s1", std::nullopt, std::nullopt);
  EXPECT_EQ(node.endpoint().relays(), std::vector<std::string>{url});
  // s2 still holds the relay after s1 drops it, so nothing may be removed yet.
  EXPECT_EQ(count(removed), 0u);
  node.set_vps_relay("s2", std::nullopt, std::nullopt);
  EXPECT_TRUE(node.endpoint().relays().empty());
  EXPECT_EQ(count(removed), 1u);
}

TEST_F(VpsRelayTest, WithTheUsersOwnRelayOnlyTheBookkeepingFollows) {
  const std::string own = "http://127.0.0.1:9";
  auto node = start(own);
  Pin digest{};
  digest[3] = 3;
  node.set_vps_relay("s1", "https://relay.example", digest);
  // The user's own relay stays the only one in use. The pin and the record below are kept up to
  // date all the same.
  EXPECT_EQ(node.endpoint().relays(), std::vector<std::string>{own});
  EXPECT_TRUE(node.pins().accepts("relay.example", digest));
  // The record is shared with the node, so it is read under its mutex.
  std::lock_guard lock(node.relays()->mutex);
  EXPECT_EQ(node.relays()->record.vps.vps(), std::vector<std::string>{"https://relay.example"});
}

TEST_F(VpsRelayTest, AnUnusableRelayAddressIsIgnored) {
  auto node = start();
  Pin digest{};
  node.set_vps_relay("s1", "ftp://relay.example", digest);
  // The URL is rejected before anything is stored: neither the endpoint's list nor the pins take
  // it, although a digest came with it.
  EXPECT_TRUE(node.endpoint().relays().empty());
  EXPECT_FALSE(node.pins().accepts("relay.example", digest));
}

}  // namespace
}  // namespace quor::p2p
