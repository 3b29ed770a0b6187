// Keys of private channels handed out and renewed by a device whose account
// runs the server (owner A, admin C), for a plain member B, against the fake
// instance.
#include "src/standard/keys.h"

#include <gtest/gtest.h>

#include <set>

#include "core/groupkey.h"
#include "formats/standard.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/messages.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::seal {
namespace {

namespace cs = core::standard;
using core::groupkey::ChannelKey;
using quor::testing::standard::FakeInstance;

// Three real accounts share one server on the fake instance. The tests arrange who holds which
// epochs, call repair() or rotate() as one of them, and then look at the keys the instance was
// given for B and at the number of requests it took.
class StandardKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = quor::testing::make_state(a_dir.path());
    b = quor::testing::make_state(b_dir.path());
    c = quor::testing::make_state(c_dir.path());
    ASSERT_TRUE(a && b && c);
    fake = FakeInstance::start(runtime.executor());
    const auto made = fake->add_server(a->account_id(), "Home");
    server = {made.id, fake->url(), false};
    fake->add_member(made.id, {.account = a->account_id(), .role = core::schema::MemberRole::owner});
    fake->add_member(made.id, {.account = c->account_id(), .role = core::schema::MemberRole::admin});
    fake->add_member(made.id, {.account = b->account_id(), .role = core::schema::MemberRole::member});
    // Each state has to know the server by itself: the registry says where it is and that it was
    // not left, the cache who owns it.
    for (const auto& state : {a, b, c}) {
      state->standard().registry().add_server(made.id, fake->url());
      state->standard().cache().put_server(made);
    }
  }
  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  // A private channel whose keys of `held` epochs the device of `holder`
  // holds, and which the instance lists A and C as holding.
  std::vector<ChannelKey> private_channel(const std::string& id, std::uint32_t epoch, bool shared,
                                          const std::set<std::uint32_t>& held,
                                          const std::shared_ptr<p2p::state::AppState>& holder) {
    // `epoch` is the current one. The returned keys are indexed by epoch, so 3 gives four keys,
    // for epochs 0 to 3.
    fake->add_channel(server.id, {.id = id, .name = id, .is_private = true, .share_history = shared, .epoch = epoch});
    std::vector<ChannelKey> keys;
    for (std::uint32_t e = 0; e <= epoch; ++e) {
      keys.push_back(core::groupkey::new_key());
      // Epochs outside `held` exist on the instance but not on the holder's device, which
      // therefore cannot pass them on.
      if (held.contains(e)) holder->cache_channel_key(server.id.as_str(), id, e, keys.back());
      for (const auto& runner : {a, c}) {
        // The content is only a filler that nobody opens. The record's presence is what counts:
        // with A and C covered for every epoch, B is the only member lacking keys.
        fake->add_key(server.id, {.channel_id = id, .account = runner->account_id(), .epoch = e, .sealed = {"\"x\""}});
      }
    }
    return keys;
  }
  // The epochs of `channel` whose key B was given, each checked to open into
  // the key it stands for.
  std::set<std::uint32_t> given_to_b(const std::string& channel, const std::vector<ChannelKey>& keys) {
    std::set<std::uint32_t> epochs;
    for (const auto& record : fake->keys(server.id)) {
      // Skipping the others comes first, because the fillers of A and C would not open.
      if (record.channel_id != channel || record.account != b->account_id()) continue;
      auto sealed = formats::standard::sealed_key(record);
      EXPECT_TRUE(sealed);
      auto opened = b->open_channel_key(*sealed);
      EXPECT_TRUE(opened);
      // Guards the index, since `keys` may be shorter than the epochs found.
      if (opened && record.epoch < keys.size()) {
        EXPECT_EQ(*opened, keys[record.epoch]);
      }
      // A set shows which epochs arrived but not how often. Repeated handing out is caught by
      // key_posts() instead.
      epochs.insert(record.epoch);
    }
    return epochs;
  }
  // Counts requests, not keys: one request can carry several epochs.
  std::size_t key_posts(const std::string& channel) const {
    return fake->count("POST", "/v1/servers/" + server.id.as_str() + "/channels/" + channel + "/keys");
  }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir a_dir, b_dir, c_dir;
  std::shared_ptr<p2p::state::AppState> a, b, c;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord server;
};

TEST_F(StandardKeysTest, AMemberGetsTheEpochsThisDeviceHoldsAndLacksNothingTwice) {
  struct Case {
    std::string channel;
    bool shared;
    std::set<std::uint32_t> held;  // by A's device, of epochs 0 to 3
    std::set<std::uint32_t> given;
  };
  // Without shared history B is due only the current epoch, 3; with it, all from 0 to 3. What the
  // device lacks is left out: "gap" gives 0, 2 and 3. In "current-missing" the only key due is the
  // one not held, so no request is made at all.
  const std::vector<Case> cases = {
      {"alone", false, {0, 1, 2, 3}, {3}},
      {"history", true, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"gap", true, {0, 2, 3}, {0, 2, 3}},
      {"current-missing", false, {0, 1, 2}, {}},
  };
  std::map<std::string, std::vector<ChannelKey>> keys;
  for (const auto& k : cases) keys[k.channel] = private_channel(k.channel, 3, k.shared, k.held, a);
  fake->add_channel(server.id, {.id = "open", .name = "open"});
  ASSERT_TRUE(run(repair(*a, server)));
  for (const auto& k : cases) {
    EXPECT_EQ(given_to_b(k.channel, keys[k.channel]), k.given) << k.channel;
    // All the epochs of a channel go out together, so even four keys cost one request.
    EXPECT_EQ(key_posts(k.channel), k.given.empty() ? 0u : 1u) << k.channel;
  }
  // Nobody lacks anything now: no request hands out more.
  ASSERT_TRUE(run(repair(*a, server)));
  // The counts are totals for the test, so staying at 1 means the second run posted nothing.
  for (const auto& k : cases) EXPECT_EQ(key_posts(k.channel), k.given.empty() ? 0u : 1u) << k.channel;
  // The admin hands out what it holds as well.
  auto from_c = private_channel("admin", 0, false, {0}, c);
  c->standard().cache().put_members(server.id, fake->members(server.id));  // as listing them leaves it
  ASSERT_TRUE(run(repair(*c, server)));
  EXPECT_EQ(given_to_b("admin", from_c), std::set<std::uint32_t>{0});
}

TEST_F(StandardKeysTest, APlainMemberAndAServerWithoutPrivateChannelsCostNothing) {
  // B holds the key and is listed as lacking it, so only its plain role keeps it from acting.
  private_channel("p", 0, false, {0}, b);
  const auto before = fake->requests().size();
  ASSERT_TRUE(run(repair(*b, server)));
  ASSERT_TRUE(run(rotate(*b, server)));
  // Not even a listing was asked for: the role is settled from what the device already has.
  EXPECT_EQ(fake->requests().size(), before);
  EXPECT_EQ(key_posts("p"), 0u);

  auto other = fake->add_server(a->account_id(), "Plain");
  ServerRecord plain{other.id, fake->url(), false};
  a->standard().registry().add_server(other.id, fake->url());
  a->standard().cache().put_server(other);
  fake->add_channel(other.id, {.id = "open", .name = "open"});
  ASSERT_TRUE(run(repair(*a, plain)));
  std::vector<std::string> asked;
  // Requests for the first server are filtered out. For this one the channel list is enough to see
  // that no key is needed, so neither members nor keys are read.
  for (const auto& logged : fake->requests()) {
    if (logged.target.starts_with("/v1/servers/" + other.id.as_str())) asked.push_back(logged.target);
  }
  EXPECT_EQ(asked, std::vector<std::string>{"/v1/servers/" + other.id.as_str() + "/channels"});
}

TEST_F(StandardKeysTest, ARotatedKeyIsUsableAtOnceAndARacingRotationIsLeftToStand) {
  // A holds just the current epoch of each channel, which is all that a rotation builds on.
  private_channel("p", 3, false, {3}, a);
  private_channel("q", 0, false, {0}, a);
  // The 409 plays the part of another device that renewed q's key a moment earlier.
  fake->fault("/v1/servers/" + server.id.as_str() + "/channels/q/keys",
              {.status = 409, .body = R"({"error":"that key is for another epoch"})"});
  // Losing that race is no failure: the call still succeeds, and p is renewed regardless of q.
  ASSERT_TRUE(run(rotate(*a, server)));
  // p moved to epoch 4 for every member; q was taken by someone else first.
  const auto new_key = a->cached_channel_key(server.id.as_str(), "p", 4);
  ASSERT_TRUE(new_key);
  // Five places so that index 4 is the new epoch. The others are never compared, as B is given
  // epoch 4 alone.
  std::vector<ChannelKey> expected(5);
  expected[4] = *new_key;
  EXPECT_EQ(given_to_b("p", expected), std::set<std::uint32_t>{4});
  // The key made for q was refused, so it must not stay in the cache, where it would seal messages
  // nobody else could open.
  EXPECT_FALSE(a->cached_channel_key(server.id.as_str(), "q", 1));
  // The next message is sealed under it without any "channelKeys" event.
  ASSERT_TRUE(run(messages::send_text(*a, server, "p", "after", std::nullopt, std::nullopt, std::nullopt)));
  // The message is the last request made, and its body names the epoch it was sealed under.
  EXPECT_NE(fake->requests().back().body.find("\"epoch\":4"), std::string::npos) << fake->requests().back().body;
}

TEST_F(StandardKeysTest, NothingIsDoneForAServerThisAccountLeft) {
  private_channel("p", 0, false, {0}, a);
  // The key is held and B lacks it, so there would be work to do. `server` was filled in before
  // this mark, so repair() has to consult the registry and not just the record it is passed.
  a->standard().registry().mark_removed(server.id);
  const auto before = fake->requests().size();
  ASSERT_TRUE(run(repair(*a, server)));
  EXPECT_EQ(fake->requests().size(), before);
}

}  // namespace
}  // namespace quor::standard::seal
