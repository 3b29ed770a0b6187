// Keys of private channels on a Standard server, fetched from the fake
// instance into a real application state, with time moved by hand.
#include "src/standard/seal.h"

#include <gtest/gtest.h>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "formats/standard.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::seal {
namespace {

namespace cs = core::standard;
using core::groupkey::ChannelKey;
using quor::testing::standard::FakeInstance;
using namespace std::chrono_literals;

// Two accounts take part: state is the one under test, and other is the one the server is made for
// and that seals the keys handed out. A test thus controls which keys state can open.
class StandardSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(me_dir.path());
    other = quor::testing::make_state(other_dir.path());
    ASSERT_TRUE(state && other);
    // The wait between key fetches is measured on this clock. It reads now by reference through
    // the fixture, so adding to now moves time without sleeping.
    state->standard().key_refreshes().use_clock([this] { return now; });
    fake = FakeInstance::start(runtime.executor());
    const auto made = fake->add_server(other->account_id(), "Home");
    server = {made.id, fake->url(), false};
    keys_path = "/v1/servers/" + server.id.as_str() + "/keys";
  }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  // A key record the instance holds for `to`, sealed by the other account.
  cs::ChannelKey record_for(const p2p::state::AppState& to, std::string channel, std::uint32_t epoch,
                            const ChannelKey& key) {
    // The recipient's public key is parsed from the account id, so an id is all it takes to seal a
    // key that just that account can open.
    auto sealed = other->seal_channel_key(*core::parse_public_key(to.account_id()), key);
    EXPECT_TRUE(sealed);
    return formats::standard::new_channel_key(std::move(channel), to.account_id(), epoch, *sealed);
  }
  // The id serves as the name too, which is why the error about dev-talk below can show either.
  cs::Channel channel(std::string id, bool is_private, std::uint32_t epoch = 0) {
    return {.id = id, .name = id, .is_private = is_private, .epoch = epoch};
  }
  // Not a plain lookup: when the key is missing, check_channel may ask the instance for it, so a
  // call can add to fetches().
  bool readable(const cs::Channel& c) { return run(check_channel(*state, server, c)).readable; }
  std::size_t fetches() const { return fake->count("GET", keys_path); }

  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir me_dir;
  quor::testing::TempDir other_dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::shared_ptr<p2p::state::AppState> other;
  std::unique_ptr<FakeInstance> fake;
  ServerRecord server;
  std::string keys_path;
  std::chrono::steady_clock::time_point now{};
};

TEST_F(StandardSealTest, PublicOrAlreadyKeyedChannelsAreReadableWithoutARequest) {
  const ChannelKey key = core::groupkey::new_key();
  // Cached under epoch 2, the same epoch the channel below is given; a key is held for one epoch
  // of one channel.
  state->cache_channel_key(server.id.as_str(), "secret", 2, key);
  const auto view = run(check_channel(*state, server, channel("open", false)));
  EXPECT_TRUE(view.readable);
  EXPECT_FALSE(view.is_private);
  EXPECT_TRUE(readable(channel("secret", true, 2)));
  EXPECT_EQ(fake->requests().size(), 0u);
}

TEST_F(StandardSealTest, AMissFetchesAtMostOncePerServerInTwentySeconds) {
  EXPECT_FALSE(readable(channel("secret", true)));
  EXPECT_EQ(fetches(), 1u);
  // The key appears after the first fetch, so only a second fetch can make the channel readable.
  fake->add_key(server.id, record_for(*state, "secret", 0, core::groupkey::new_key()));
  // At 19 seconds the wait still holds, so the channel stays unreadable although its key is
  // already on the instance.
  now += 19s;
  EXPECT_FALSE(readable(channel("secret", true)));
  EXPECT_EQ(fetches(), 1u);
  // Exactly 20 seconds after the first fetch the next is allowed, so the limit itself no longer
  // counts as waiting.
  now += 1s;
  EXPECT_TRUE(readable(channel("secret", true)));
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(StandardSealTest, AFailedFetchAlsoStartsTheWait) {
  // The wait runs from the attempt and not from a success; otherwise an instance in trouble would
  // be asked again at every look at the channel.
  fake->fault(keys_path, {.status = 500, .body = "down"});
  EXPECT_FALSE(readable(channel("secret", true)));
  now += 19s;
  EXPECT_FALSE(readable(channel("secret", true)));
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(StandardSealTest, RefreshCountsHeldKeysAndSkipsRecordsThatAreNotKeysOrDoNotOpen) {
  const ChannelKey held = core::groupkey::new_key();
  const ChannelKey fresh = core::groupkey::new_key();
  state->cache_channel_key(server.id.as_str(), "a", 0, held);
  fake->add_key(server.id, record_for(*state, "a", 0, core::groupkey::new_key()));  // already held: not opened
  // "5" is valid JSON but not a sealed key, so this record fails when it is read, before any
  // opening.
  fake->add_key(server.id, {.channel_id = "b", .account = state->account_id(), .epoch = 0, .sealed = {"5"}});
  // Addressed to this account but sealed to another one: it cannot open.
  cs::ChannelKey foreign = record_for(*other, "c", 0, core::groupkey::new_key());
  // Changing the account after sealing gets the record past the check of the addressee, and it
  // fails only at opening.
  foreign.account = state->account_id();
  fake->add_key(server.id, foreign);
  fake->add_key(server.id, record_for(*state, "d", 4, fresh));
  auto counted = run(refresh(*state, server));
  ASSERT_TRUE(counted);
  // Channels a and d count: one was held before and the other is new. The records for b and c are
  // skipped without ending the run, as d comes after both.
  EXPECT_EQ(*counted, 2u);
  // The instance offered a different key for the same channel and epoch, and the one already held
  // was kept.
  EXPECT_EQ(state->cached_channel_key(server.id.as_str(), "a", 0), held);
  EXPECT_FALSE(state->cached_channel_key(server.id.as_str(), "b", 0));
  EXPECT_FALSE(state->cached_channel_key(server.id.as_str(), "c", 0));
  EXPECT_EQ(state->cached_channel_key(server.id.as_str(), "d", 4), fresh);
}

TEST_F(StandardSealTest, OpensOnlyExactlyOneEnvelopeUnderAKeyItHolds) {
  const ChannelKey key = core::groupkey::new_key();
  state->cache_channel_key(server.id.as_str(), "c", 1, key);
  const core::schema::MessageEnvelope envelope{.text = "hello"};
  auto sealed = seal(key, 1, envelope);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->epoch, 1u);
  EXPECT_EQ(run(open(*state, server, "c", *sealed)), envelope);

  // Seals any bytes under the right key and epoch, so these rows open correctly and fail only
  // because of what is inside.
  auto sealed_text = [&](std::string_view plaintext) {
    return *core::groupkey::seal_content(key, 1, as_bytes(plaintext));
  };
  struct Row {
    std::string name;
    core::groupkey::SealedEnvelope sealed;
  };
  // The first three rows decrypt but do not hold exactly one envelope. The fourth names epoch 1,
  // whose held key does not fit. The fifth was sealed with the held key, but under epoch 7, for
  // which nothing is cached.
  const std::vector<Row> unopenable = {
      {"a number", sealed_text("5")},
      {"a text", sealed_text("\"hi\"")},
      {"trailing bytes", sealed_text(formats::json::write(envelope) + " x")},
      {"another key", *seal(core::groupkey::new_key(), 1, envelope)},
      {"an epoch never received", *seal(key, 7, envelope)},
  };
  for (const Row& row : unopenable) EXPECT_FALSE(run(open(*state, server, "c", row.sealed))) << row.name;
  // The missing epoch cost one fetch, the others none.
  EXPECT_EQ(fetches(), 1u);
  // Whitespace after the envelope is accepted, unlike the " x" above.
  EXPECT_TRUE(run(open(*state, server, "c", sealed_text(formats::json::write(envelope) + " \n"))));
}

TEST_F(StandardSealTest, AMissingKeyForNewContentNamesTheChannel) {
  auto missing = run(required_key(*state, server, channel("dev-talk", true, 3)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "this device has not been given the key to #dev-talk yet; it arrives once somebody who runs the server "
            "is online");
  const ChannelKey key = core::groupkey::new_key();
  state->cache_channel_key(server.id.as_str(), "dev-talk", 3, key);
  auto found = run(required_key(*state, server, channel("dev-talk", true, 3)));
  ASSERT_TRUE(found);
  // The epoch comes back together with the key, since sealed content has to name the epoch it was
  // sealed under.
  EXPECT_EQ(*found, (std::pair<std::uint32_t, ChannelKey>{3, key}));
}

TEST_F(StandardSealTest, RunningAServerIsDecidedByTheCachedMemberEntryThenTheCachedOwner) {
  const auto& cache = state->standard().cache();
  const std::string mine = state->account_id();
  // With neither members nor an owner in the cache, the answer is no.
  EXPECT_FALSE(runs(*state, server));
  // No member list is cached yet, so the owner in this entry decides.
  cache.put_server({server.id, "Home", mine, 1});
  EXPECT_TRUE(runs(*state, server));
  struct Row {
    core::schema::MemberRole role;
    bool runs;
  };
  for (const Row row : {Row{core::schema::MemberRole::member, false}, Row{core::schema::MemberRole::admin, true},
                        Row{core::schema::MemberRole::owner, true}}) {
    // This account's own entry decides, not the other owner in the list. With the role member the
    // answer is no, although the cached server still names this account as owner.
    const std::vector<cs::Member> members{{.account = "someone", .role = core::schema::MemberRole::owner},
                                          {.account = mine, .role = row.role}};
    cache.put_members(server.id, members);
    EXPECT_EQ(runs(*state, server), row.runs);
  }
  // The question is answered from the cache alone, without asking the instance.
  EXPECT_EQ(fake->requests().size(), 0u);
}

TEST_F(StandardSealTest, MembersAndChannelsReplaceTheCachedOnesOnlyWhenFetched) {
  const std::string mine = state->account_id();
  fake->add_member(server.id, {.account = mine, .username = "me", .role = core::schema::MemberRole::admin});
  fake->add_channel(server.id, channel("general", false));
  const auto& cache = state->standard().cache();
  // This channel exists only in the cache, so its absence after the load shows that the list is
  // replaced and not merged.
  cache.put_channels(server.id, std::vector<cs::Channel>{channel("stale", false)});

  auto members = run(load_members(*state, server));
  ASSERT_TRUE(members);
  EXPECT_EQ(cache.members(server.id), *members);
  auto channels = run(load_channels(*state, server));
  ASSERT_TRUE(channels);
  EXPECT_EQ(cache.channels(server.id), (std::vector<cs::Channel>{channel("general", false)}));

  // A failed load returns the error to the caller and leaves the cached channels as they were,
  // where storing an empty list would lose them.
  fake->fault("/v1/servers/" + server.id.as_str() + "/channels", {.status = 503, .body = "busy"});
  EXPECT_FALSE(run(load_channels(*state, server)));
  EXPECT_EQ(cache.channels(server.id), (std::vector<cs::Channel>{channel("general", false)}));
}

TEST_F(StandardSealTest, AttachmentsAreRememberedWithTheirChannel) {
  const std::string hash(64, 'a');
  const core::schema::Attachment file{.blob_hash = hash, .filename = "a.txt", .size = 3, .mime = "text/plain",
                                      .sealed = core::groupkey::FileSeal{2, "nonce"}};
  remember_files(*state, server.id, "c", std::vector{file});
  // A message without attachments passes nullopt; the call does nothing and the file remembered
  // before stays.
  remember_files(*state, server.id, "c", std::nullopt);
  // The entry holds the channel and the whole attachment, its seal included, so the hash alone
  // leads to both.
  EXPECT_EQ(state->standard().cache().file(server.id, hash), (cache::KnownFile{"c", file}));
}

}  // namespace
}  // namespace quor::standard::seal
