/*
 * Pins down how PresenceTable takes in, ages and groups the presence claims of devices, and how
 * AppState builds on it. Claims are made by small helpers and handed to remember with a receipt
 * time, then read back by device, account or channel at a chosen later time. Time is an argument
 * in milliseconds, so edges are hit exactly and nothing sleeps. Two times matter throughout:
 * issued_at, carried by the claim, orders claims, while seen_at, the receipt time, decides
 * freshness.
 */
#include "src/p2p/state/presence.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

using core::claim::LiveChannel;
using core::schema::MemberStatus;
using quor::testing::make_state;
using quor::testing::TempDir;

constexpr std::string_view kNs = "ns1";
constexpr std::uint64_t kT0 = 1'000'000;

DevicePresence device(std::string account, std::string id, std::uint64_t issued_at = 10) {
  DevicePresence p;
  p.account = std::move(account);
  p.device = std::move(id);
  p.device_name = "desk";
  p.issued_at = issued_at;
  return p;
}

// Takes and returns the presence by value so that it can wrap device() in one expression.
DevicePresence in_live(DevicePresence p, std::string id, std::string name, std::string host) {
  p.live_channel = LiveChannel{std::move(id), std::move(name), std::move(host)};
  return p;
}

using R = PresenceTable::Remembered;

TEST(Presence, FirstClaimIsNewThenOlderOrEqualClaimsAreDroppedWhileFresh) {
  PresenceTable t;
  EXPECT_EQ(t.remember(kNs, device("a", "d1", 10), kT0), (R{true, true}));
  EXPECT_EQ(t.remember(kNs, device("a", "d1", 10), kT0 + 1), (R{false, false}));
  EXPECT_EQ(t.remember(kNs, device("a", "d1", 9), kT0 + 2), (R{false, false}));
  // A dropped claim leaves seen_at alone; otherwise repeating an old claim would keep a departed
  // device looking present.
  EXPECT_EQ(t.device_presence(kNs, "d1", kT0 + 2)->seen_at, kT0);

  // A later claim that changes nothing still refreshes the entry.
  EXPECT_EQ(t.remember(kNs, device("a", "d1", 11), kT0 + 3), (R{false, false}));
  auto stored = t.device_presence(kNs, "d1", kT0 + 3);
  EXPECT_EQ(stored->seen_at, kT0 + 3);
  EXPECT_EQ(stored->issued_at, 11u);

  // Once stale, even an older claim is taken.
  const std::uint64_t stale = kT0 + 3 + 75'001;
  // The older claim is stored, yet neither flag is set: the stale entry stays in the table until
  // expire removes it, so the device is not new, and its status and channels are the same.
  EXPECT_EQ(t.remember(kNs, device("a", "d1", 5), stale), (R{false, false}));
  EXPECT_EQ(t.device_presence(kNs, "d1", stale)->issued_at, 5u);
}

// Each case edits one field of an otherwise equal claim. Mobile, carrier and device name are
// stored without counting as a change; status, voice channel and any part of the live channel do
// count.
TEST(Presence, ChangedCountsStatusAndChannelsOnly) {
  struct Case {
    const char* name;
    void (*edit)(DevicePresence&);
    bool changed;
  } cases[] = {
      {"mobile", [](DevicePresence& p) { p.mobile = true; }, false},
      {"carried by", [](DevicePresence& p) { p.carried_by = "host"; }, false},
      {"device name", [](DevicePresence& p) { p.device_name = "phone"; }, false},
      {"status", [](DevicePresence& p) { p.status = MemberStatus::kBusy; }, true},
      {"voice channel", [](DevicePresence& p) { p.voice_channel = "v"; }, true},
      {"live channel name", [](DevicePresence& p) { p.live_channel->name = "Other"; }, true},
      {"live channel host", [](DevicePresence& p) { p.live_channel->host = "b"; }, true},
      {"live channel gone", [](DevicePresence& p) { p.live_channel.reset(); }, true},
  };
  for (const auto& c : cases) {
    PresenceTable t;
    t.remember(kNs, in_live(device("a", "d1", 1), "l", "Room", "a"), kT0);
    // The second claim needs the higher issued_at. With an equal one it would be dropped as old,
    // and the unchanged cases would pass without testing anything.
    auto next = in_live(device("a", "d1", 2), "l", "Room", "a");
    c.edit(next);
    EXPECT_EQ(t.remember(kNs, next, kT0 + 1).changed, c.changed) << c.name;
  }
}

TEST(Presence, FreshForExactly75000Milliseconds) {
  PresenceTable t;
  t.remember(kNs, in_live(device("a", "d1"), "l", "Room", "a"), kT0);
  // The window includes its edge: an age of 75,000 is still fresh and 75,001 is not.
  const std::uint64_t edge = kT0 + 75'000;
  EXPECT_TRUE(t.device_presence(kNs, "d1", edge));
  EXPECT_TRUE(t.presence_of(kNs, "a", edge));
  EXPECT_EQ(t.live_channels(kNs, edge).size(), 1u);
  EXPECT_FALSE(t.expire(kNs, edge));

  const std::uint64_t stale = edge + 1;
  // Reads filter out stale entries on their own, before expire has run. expire then removes the
  // entry and returns true, and false once nothing is left to remove.
  EXPECT_FALSE(t.device_presence(kNs, "d1", stale));
  EXPECT_FALSE(t.presence_of(kNs, "a", stale));
  EXPECT_TRUE(t.live_channels(kNs, stale).empty());
  EXPECT_TRUE(t.live_channel_occupants(kNs, "l", stale).empty());
  EXPECT_TRUE(t.expire(kNs, stale));
  EXPECT_FALSE(t.expire(kNs, stale));
  // A receipt time ahead of the clock counts as just now.
  PresenceTable ahead;
  // Received 10,000 ms after the time asked about. Plain unsigned subtraction would wrap to an
  // enormous age and make the device look long gone.
  ahead.remember(kNs, device("a", "d2"), kT0 + 10'000);
  EXPECT_TRUE(ahead.device_presence(kNs, "d2", kT0));
}

// The same window has to govern both expire and the replacement of a stored claim. The 150,000 ms
// case would be stale under the default window, which shows that the given one is used.
TEST(Presence, AGivenWindowDecidesExpiryAndReplacement) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds window;
    std::uint64_t after;  // ms after the entry was stored
    bool kept;
  } cases[] = {
      {milliseconds(2'000), 2'000, true},
      {milliseconds(2'000), 2'001, false},
      {milliseconds(0), 0, true},
      {milliseconds(0), 1, false},
      {milliseconds(150'000), 75'001, true},
  };
  for (const auto& c : cases) {
    const auto label = std::to_string(c.window.count()) + " ms window, " + std::to_string(c.after) + " ms on";
    PresenceTable t;
    t.remember(kNs, device("a", "d1", 10), kT0, c.window);
    // Expiry runs on a copy, so the entry is still there for the replacement check below.
    PresenceTable expiring = t;
    EXPECT_EQ(expiring.expire(kNs, kT0 + c.after, c.window), !c.kept) << label;
    // device_presence gets no window here and would apply its default. Asking at kT0 makes the age
    // zero, so the answer depends only on whether the entry is still stored.
    EXPECT_EQ(expiring.device_presence(kNs, "d1", kT0).has_value(), c.kept) << label;
    // An older claim replaces the stored one only once that has gone stale.
    t.remember(kNs, device("a", "d1", 5), kT0 + c.after, c.window);
    EXPECT_EQ(t.device_presence(kNs, "d1", kT0)->issued_at, c.kept ? 10u : 5u) << label;
  }
}

TEST(Presence, AccountPresencePrefersAVoiceDeviceThenTheLatest) {
  PresenceTable t;
  auto phone = device("a", "phone");
  phone.voice_channel = "v1";
  t.remember(kNs, phone, kT0);
  t.remember(kNs, device("a", "desk"), kT0 + 500);
  // The desk was seen 500 ms later, but being in a voice channel outweighs being recent. With the
  // phone forgotten, no device is in voice and the laptop wins, at 700 against the desk's 500.
  EXPECT_EQ(t.presence_of(kNs, "a", kT0 + 600)->device, "phone");
  t.remember(kNs, device("a", "laptop"), kT0 + 700);
  t.forget_of(kNs, "phone");
  EXPECT_EQ(t.presence_of(kNs, "a", kT0 + 800)->device, "laptop");
  EXPECT_FALSE(t.presence_of(kNs, "b", kT0 + 800));
  EXPECT_FALSE(t.presence_of("other", "a", kT0 + 800));
}

// forget_of matches its argument against both device and account ids and returns whether anything
// was removed, so a repeated call gives false. forget drops the whole namespace.
TEST(Presence, ForgetOfRemovesADeviceOrEveryDeviceOfAnAccount) {
  PresenceTable t;
  t.remember(kNs, device("a", "d1"), kT0);
  t.remember(kNs, device("a", "d2"), kT0);
  t.remember(kNs, device("b", "d3"), kT0);
  EXPECT_TRUE(t.forget_of(kNs, "d1"));
  EXPECT_TRUE(t.device_presence(kNs, "d2", kT0));
  EXPECT_TRUE(t.forget_of(kNs, "a"));
  EXPECT_FALSE(t.device_presence(kNs, "d2", kT0));
  EXPECT_TRUE(t.device_presence(kNs, "d3", kT0));
  EXPECT_FALSE(t.forget_of(kNs, "a"));
  t.forget(kNs);
  EXPECT_FALSE(t.device_presence(kNs, "d3", kT0));
}

TEST(Presence, OccupantsAreThoseInTheVoiceOrLiveChannel) {
  PresenceTable t;
  auto voice = device("a", "d1");
  voice.voice_channel = "c1";
  t.remember(kNs, voice, kT0);
  t.remember(kNs, in_live(device("b", "d2"), "c1", "Room", "b"), kT0);
  t.remember(kNs, in_live(device("c", "d3"), "c2", "Other", "c"), kT0);
  auto occupants = t.live_channel_occupants(kNs, "c1", kT0);
  std::vector<std::string> ids;
  for (const auto& o : occupants) ids.push_back(o.device);
  // Sorted because the order of occupants is not part of what is checked.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d2"}));
}

TEST(Presence, LiveChannelsGroupAccountsOnceAndKeepAHost) {
  PresenceTable t;
  // Two devices of "b" and a guest; the host's claim names the channel.
  t.remember(kNs, in_live(device("c", "d1"), "l", "Guest's idea", "b"), kT0);
  t.remember(kNs, in_live(device("b", "d2"), "l", "Chat", "b"), kT0);
  t.remember(kNs, in_live(device("b", "d3"), "l", "Chat", "b"), kT0);
  auto groups = t.live_channels(kNs, kT0);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (LiveChannelGroup{"l", "Chat", "b", {"b", "c"}}));

  // The host leaves: the smallest remaining account hosts.
  PresenceTable left;
  // No stored device belongs to the account "gone", so both claims point to an absent host and m,
  // smaller than z, takes over.
  left.remember(kNs, in_live(device("z", "d1"), "l", "Room", "gone"), kT0);
  left.remember(kNs, in_live(device("m", "d2"), "l", "Room", "gone"), kT0);
  EXPECT_EQ(left.live_channels(kNs, kT0).at(0).host, "m");
}

// Among equal numbers the channel with the smallest id keeps its name, even when it arrived later,
// as x does after y. The others get the lowest free number counting from 1: with 1 and 2 taken, b
// becomes 3. In the last case both names read as 7, so b moves to 1 although 0 is free too, and a
// keeps its spelling. Results are ordered by the final name.
TEST(Presence, DuplicateDefaultNamesAreRenumbered) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> channels;  // id, name
    std::vector<std::pair<std::string, std::string>> expected;  // in result order
  } cases[] = {
      {"taken number gets the smallest free one",
       {{"a", "Live channel 1"}, {"b", "Live channel 1"}, {"c", "Live channel 2"}},
       {{"a", "Live channel 1"}, {"c", "Live channel 2"}, {"b", "Live channel 3"}}},
      {"zero is a number too",
       {{"y", "Live channel 0"}, {"x", "Live channel 0"}},
       {{"x", "Live channel 0"}, {"y", "Live channel 1"}}},
      {"chosen names are left alone",
       {{"a", "Live channel 1x"}, {"b", "Live channel 1x"}, {"c", "Live channel 1"}},
       {{"c", "Live channel 1"}, {"a", "Live channel 1x"}, {"b", "Live channel 1x"}}},
      {"spaces and a plus around the number",
       {{"a", "Live channel  7 "}, {"b", "Live channel +7"}},
       {{"a", "Live channel  7 "}, {"b", "Live channel 1"}}},
  };
  for (const auto& c : cases) {
    PresenceTable t;
    int n = 0;
    for (const auto& [id, name] : c.channels) {
      // Each channel gets its own account as host, so the name in its claim is the one the group
      // starts with.
      std::string account = "acct" + std::to_string(n++);
      t.remember(kNs, in_live(device(account, "dev" + id), id, name, account), kT0);
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& g : t.live_channels(kNs, kT0)) got.emplace_back(g.id, g.name);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The prefix must match exactly, in case and spacing. After it, blanks around the number, one plus
// sign and leading zeros are accepted, but a minus, trailing letters or a missing digit are not.
// The number has to fit 32 bits: 4294967295 is the largest, and one more gives none rather than
// wrapping to 0.
TEST(Presence, DefaultChannelNames) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"Live channel 1", 1},
      {"Live channel 0", 0},
      {"Live channel  7 ", 7},
      {"Live channel +7", 7},
      {"Live channel +7 ", 7},
      {"Live channel 007", 7},
      {"Live channel 4294967295", 4294967295u},
      {"Live channel 4294967296", std::nullopt},
      {"Live channel -1", std::nullopt},
      {"Live channel 1a", std::nullopt},
      {"Live channel ", std::nullopt},
      {"Live channel +", std::nullopt},
      {"live channel 1", std::nullopt},
      {"Live  channel 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(default_channel_number(c.name), c.number) << c.name;
}

core::claim::Claim claim(std::string account, std::string device, std::uint64_t issued_at) {
  core::claim::Claim c;
  c.namespace_id = std::string(kNs);
  c.account = std::move(account);
  // Copied from the field because the parameter has already been moved from. The certificate and
  // the claim must name the same account.
  c.device_cert.account = c.account;
  c.device_cert.device = std::move(device);
  c.device_cert.device_name = "desk";
  c.issued_at = issued_at;
  return c;
}

TEST(AppStatePresence, ClaimsOfOtherAccountsAreNotedAsSeenEvenWhenIgnored) {
  TempDir dir;
  auto state = make_state(dir.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->remember_presence(kNs, claim("friend", "d1", 50)), std::pair(true, true));
  EXPECT_EQ(state->remember_presence(kNs, claim("friend", "d1", 40)), std::pair(false, false));
  // The state's own account is remembered like any other, but it is left out of last_seen, which
  // is why that holds one entry below.
  EXPECT_EQ(state->remember_presence(kNs, claim(state->account_id(), "d2", 50)), std::pair(true, true));
  auto seen = state->last_seen();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.contains("friend"));
  // The device id leads back to the account that claimed it. A channel nobody is in gives an empty
  // list, not an error.
  EXPECT_EQ(state->claimed_account(kNs, "d2"), state->account_id());
  EXPECT_EQ(state->live_channel_devices(kNs, "none"), std::vector<std::string>{});

  state->set_voice_label(std::pair<std::string, std::string>("Server", "Live channel 1"));
  EXPECT_EQ(state->voice_label()->second, "Live channel 1");
  // Passing no value clears the label.
  state->set_voice_label(std::nullopt);
  EXPECT_FALSE(state->voice_label());
}

}  // namespace
}  // namespace quor::p2p::state
