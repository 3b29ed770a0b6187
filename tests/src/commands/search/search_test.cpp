// Message search on one real node that owns the server: the matching rule as
// a table, and searches over channels whose entries other devices wrote as
// if they had synced.
#include "src/commands/search/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/blake3.h"
#include "core/standard.h"
#include "formats/schema_channel.h"
#include "platform/docs/changes.h"
#include "platform/runtime/async_lock.h"
#include "platform/runtime/spawn.h"
#include "src/commands/search/cache.h"
#include "src/commands/search/index.h"
#include "src/p2p/authority/read.h"
#include "src/p2p/content/conversation.h"
#include "src/standard/standard.h"
#include "tests/src/commands/owned_server.h"

namespace quor::commands::search {
namespace {

namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;

TEST(SearchTerms, AreSplitAtWhiteSpaceAndFullyLowerCased) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> queries = {
      {"  Hello   World ", {"hello", "world"}},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c\td", {"a", "b", "c", "d"}},  // no-break and ideographic spaces
      {"\xc4\xb0stanbul", {"i\xcc\x87stanbul"}},                    // "İ" lower-cases to "i̇"
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82"}},  // final sigma
      {" \t ", {}},
  };
  for (const auto& [query, terms] : queries) EXPECT_EQ(terms_of(query), terms) << query;

  schema::dto::MessageView m;
  m.text = "Quarterly REPORT";
  m.attachments = std::vector<schema::dto::Attachment>{{"h", "Budget.XLSX", 1, "x/y"}};
  struct Case {
    std::string query;
    bool found;
  };
  for (const Case& c : {Case{"report quarter", true}, Case{"budget.xlsx", true}, Case{"port bud", true},
                        Case{"report budget", true}, Case{"report missing", false}, Case{"", true},
                        Case{"report budget.x", true}, Case{"z", false}}) {
    EXPECT_EQ(matches(m, terms_of(c.query)), c.found) << c.query;
  }
}

TEST(SearchCache, DropsTheOldestPastItsBudgetAndNeverTakesATextLargerThanIt) {
  const auto hash = [](int i) { return core::blake3::hash(as_bytes(std::to_string(i))); };
  const std::vector<std::string> word = {"zanz"};
  FoldedTexts measure;
  measure.keep(hash(0), "zanzibar");
  const std::size_t one = measure.bytes();
  ASSERT_GT(one, std::string("zanzibar").size());

  FoldedTexts cache(3 * one);
  cache.keep(hash(1), "zanzibar");
  cache.keep(hash(2), "tanzania");  // as long as the others: each costs `one`
  cache.keep(hash(3), "zanzibar");
  const std::vector<platform::docs::ContentHash> all = {hash(1), hash(2), hash(3), hash(4)};
  using Held = std::vector<std::optional<bool>>;
  // Whether each hash's kept text holds the word; none where none is kept.
  const auto holds = [&word](const FoldedTexts& texts, const std::vector<platform::docs::ContentHash>& hashes) {
    Held out;
    for (const auto& text : texts.texts(hashes))
      out.push_back(text ? std::optional<bool>(holds_every_term(*text, word)) : std::nullopt);
    return out;
  };
  EXPECT_EQ(holds(cache, all), (Held{true, false, true, std::nullopt}));
  cache.keep(hash(4), "zanzibar");
  // The oldest made room.
  EXPECT_EQ(holds(cache, all), (Held{std::nullopt, false, true, true}));
  EXPECT_EQ(cache.bytes(), 3 * one);
  // A hash held already keeps its first text.
  cache.keep(hash(2), "zanzibar");
  EXPECT_EQ(holds(cache, all), (Held{std::nullopt, false, true, true}));
  EXPECT_EQ(cache.bytes(), 3 * one);
  // A text beyond the whole budget would empty the cache for nothing.
  cache.keep(hash(5), std::string(3 * one, 'z'));
  EXPECT_EQ(holds(cache, {hash(5), hash(4)}), (Held{std::nullopt, true}));
  EXPECT_EQ(cache.bytes(), 3 * one);
}

class Search : public commands::testing::OwnedServer {
 protected:
  void SetUp() override {
    OwnedServer::SetUp();
    join(other, other_device);
  }
  // A message `by` wrote at `time` into the server document.
  void post(const platform::docs::Author& by, std::uint64_t time, const std::string& id, const std::string& text,
            const std::string& channel = "pub") {
    schema::MessageEnvelope e;
    e.text = text;
    put(by, schema::message_key(channel, time, by.id().to_string(), id), formats::json::write(e));
  }
  std::vector<ChannelHit> found(const std::string& query, const std::string& channel_field = "") {
    const std::string answer =
        call("search_messages", R"({"namespaceId":")" + ns_text + R"(","query":")" + query + "\"" + channel_field + "}");
    auto hits = formats::json::read<std::vector<ChannelHit>>(std::string_view(answer));
    EXPECT_TRUE(hits) << answer;
    return hits ? *hits : std::vector<ChannelHit>();
  }

  // The index of `channel` built now from the server's documents; none when
  // it could not be.
  std::unique_ptr<ChannelIndex> index_of(const std::string& channel) {
    auto held = p2p::content::conversation_docs(*state, ns);
    if (!held) return nullptr;
    auto index = ChannelIndex::build(*held, channel, stores.docs->store()->changes());
    return index ? *std::move(index) : nullptr;
  }

  std::vector<std::string> found_ids(const std::string& query, const std::string& channel_field = "") {
    std::vector<std::string> ids;
    for (const ChannelHit& h : found(query, channel_field)) ids.push_back(h.channel_id + "/" + h.message.id);
    return ids;
  }

  MasterKey other = MasterKey::generate();
  Device other_device;
};

TEST_F(Search, StopsAtAHundredNewestFirstFromTheChannelsInTheirOrder) {
  for (int i = 0; i < 120; ++i) post(other_device.author, 1000 + i, "p" + std::to_string(i), "needle in pub");
  for (int i = 0; i < 30; ++i) post(other_device.author, 5000 + i, "s" + std::to_string(i), "needle elsewhere", "zzz");
  describe("zzz", false, 0);
  const auto hits = found("NEEDLE");
  ASSERT_EQ(hits.size(), kMaxHits);
  // The first channel alone fills the hundred; its newest come first.
  for (const ChannelHit& h : hits) EXPECT_EQ(h.channel_id, "pub");
  EXPECT_EQ(hits.front().message.timestamp_ms, 1119u);
  EXPECT_EQ(hits.back().message.timestamp_ms, 1020u);
  const auto only_other = found("needle", R"(,"channelId":"zzz")");
  ASSERT_EQ(only_other.size(), 30u);
  EXPECT_EQ(only_other.front().message.id, "s29");
}

TEST_F(Search, ReadsByTheListingsRulesFromContentAlreadyHere) {
  post(other_device.author, 10, "kept", "find me");
  post(other_device.author, 11, "gone", "find me too");
  put(other_device.author, schema::redaction_key("pub", "gone"), "\x01");
  put_missing(other_device.author, schema::message_key("pub", 12, other_device.id(), "absent"));
  // Another device's name under the other writer's signature is a forgery.
  const Device forger;
  join(other, forger);
  put(forger.author, schema::message_key("pub", 13, other_device.id(), "forged"),
      R"({"kind":"text","text":"find me forged"})");
  ASSERT_EQ(call("send_message", args(R"(,"text":"find me sealed")", "sec")), "null");
  std::vector<std::string> ids;
  for (const ChannelHit& h : found("find")) ids.push_back(h.channel_id + "/" + h.message.id);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], "pub/kept");
  EXPECT_EQ(ids[0].substr(0, 4), "sec/");
}

TEST_F(Search, AWarmSearchFindsExactlyWhatTheColdOneFound) {
  post(other_device.author, 10, "plain", "Trip to ZANZIBAR");
  schema::MessageEnvelope with_file;
  with_file.kind = schema::MessageKind::file;
  with_file.attachments = std::vector<schema::Attachment>{{"h", "Zanzibar.PDF", 3, "application/pdf"}};
  put(other_device.author, schema::message_key("pub", 11, other_device.id(), "file"), formats::json::write(with_file));
  ASSERT_EQ(call("send_message", args(R"(,"text":"sealed zanzibar")", "sec")), "null");
  EXPECT_EQ(state->search_cache().opened(), 0u);
  const auto cold = found("zanzibar");
  ASSERT_EQ(cold.size(), 3u);
  const std::size_t opened = state->search_cache().opened();
  EXPECT_GT(opened, 0u);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(found("zanzibar"), cold);
  EXPECT_EQ(state->search_cache().opened(), opened);
  // Other words are looked for in the same kept texts.
  EXPECT_EQ(found_ids("trip"), std::vector<std::string>{"pub/plain"});
  EXPECT_EQ(found_ids("zanzibar.pdf"), std::vector<std::string>{"pub/file"});
}

TEST_F(Search, AWarmSearchLeavesOutWhatWasDeletedRemovedOrIsNoLongerReadable) {
  post(other_device.author, 10, "early", "zanzibar early");
  post(other_device.author, 200, "late", "zanzibar late");
  post(node.identity().author(), 20, "mine", "zanzibar mine");
  post(node.identity().author(), 30, "elsewhere", "zanzibar elsewhere", "zzz");
  describe("zzz", false, 0);
  ASSERT_EQ(found_ids("zanzibar").size(), 4u);
  put(other_device.author, schema::redaction_key("pub", "early"), "\x01");
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"pub/late", "zzz/elsewhere", "pub/mine"}));
  // The other account removed from 100 on: its later message goes too.
  schema::RemovedMember removal{.removed_at = 100, .removed_by = state->account_id()};
  put_record(node.identity().author(), schema::removed_member_key(other.account_id()), removal);
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"zzz/elsewhere", "pub/mine"}));
  // A channel made private shows no plain body, kept or not.
  const std::string in_zzz = R"(,"channelId":"zzz")";
  ASSERT_EQ(found_ids("zanzibar", in_zzz), std::vector<std::string>{"zzz/elsewhere"});
  describe("zzz", true, 0);
  EXPECT_EQ(found_ids("zanzibar", in_zzz), std::vector<std::string>());
}

// Each search follows the index its first one built: what was sent,
// replaced or deleted since is found or left out as a first search would.
TEST_F(Search, WhatChangedAfterTheIndexWasBuiltIsFoundOrLeftOut) {
  post(other_device.author, 10, "one", "zanzibar one");
  ASSERT_EQ(found_ids("zanzibar"), std::vector<std::string>{"pub/one"});
  ASSERT_GT(state->search_indexes().bytes(), 0u);
  post(other_device.author, 20, "two", "Zanzibar two");
  post(other_device.author, 30, "three", "zanzibar three");
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"pub/three", "pub/two", "pub/one"}));
  // Another body under the same key: its old words go, its new ones count.
  post(other_device.author, 10, "one", "nothing here");
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"pub/three", "pub/two"}));
  EXPECT_EQ(found_ids("nothing"), std::vector<std::string>{"pub/one"});
  // An emptied entry, and a record of someone else under that key, which
  // takes nothing away.
  ASSERT_TRUE(doc->delete_key(other_device.author.id(),
                              as_bytes(schema::message_key("pub", 20, other_device.id(), "two"))));
  const Device stranger;
  join(other, stranger);
  put(stranger.author, schema::message_key("pub", 30, other_device.id(), "three"), R"({"kind":"text","text":"x"})");
  EXPECT_EQ(found_ids("zanzibar"), std::vector<std::string>{"pub/three"});
}

// The walk shows the first entry of each device and id, the current layout
// before the older one; once the first is emptied the next one shows.
TEST_F(Search, OnlyTheFirstEntryOfAMessageShowsAndTheNextOneOnceItIsGone) {
  const std::string current = schema::message_key("pub", 10, other_device.id(), "same");
  const std::string older =
      schema::legacy_message_prefix("pub") + current.substr(schema::message_prefix("pub").size());
  put(other_device.author, older, R"({"kind":"text","text":"older words"})");
  EXPECT_EQ(found_ids("older"), std::vector<std::string>{"pub/same"});
  // Sent after the index was built, and met first.
  put(other_device.author, current, R"({"kind":"text","text":"current words"})");
  EXPECT_EQ(found_ids("words"), std::vector<std::string>{"pub/same"});
  EXPECT_EQ(found("words").front().message.text, "current words");
  EXPECT_TRUE(found_ids("older").empty());
  ASSERT_TRUE(doc->delete_key(other_device.author.id(), as_bytes(current)));
  EXPECT_EQ(found_ids("older"), std::vector<std::string>{"pub/same"});
  EXPECT_TRUE(found_ids("current").empty());
}

// The index follows only what the change log still holds, and only the
// documents it was built from; past that it asks to be built again, and the
// new one holds everything.
TEST_F(Search, AnIndexThatCannotFollowAsksToBeBuiltAgain) {
  auto held = p2p::content::conversation_docs(*state, ns);
  ASSERT_TRUE(held && !held->empty());
  platform::docs::ChangeLog log(2);
  const auto size_of = [](const ChannelIndex& index) {
    std::size_t n = 0;
    for (const auto& run : index.runs()) n += run.items.size();
    return n;
  };
  const auto send = [&](std::uint64_t time, const std::string& id) {
    const std::string key = schema::message_key("pub", time, other_device.id(), id);
    post(other_device.author, time, id, "zanzibar " + id);
    log.record(ns, other_device.author.id(), as_bytes(key));
  };
  send(1, "a");
  auto index = ChannelIndex::build(*held, "pub", log);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(size_of(**index), 1u);
  send(2, "b");
  send(3, "c");
  ASSERT_EQ((*index)->follow(*held, log), true);
  EXPECT_EQ(size_of(**index), 3u);
  // Three changes, the log keeps two: one is lost to it.
  send(4, "d");
  send(5, "e");
  send(6, "f");
  EXPECT_EQ((*index)->follow(*held, log), false);
  auto rebuilt = ChannelIndex::build(*held, "pub", log);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(size_of(**rebuilt), 6u);
  EXPECT_EQ((*rebuilt)->follow(*held, log), true);
  // Other documents than it was built from, or another log.
  EXPECT_EQ((*rebuilt)->follow(std::span(*held).first(held->size() - 1), log), false);
  platform::docs::ChangeLog other_log;
  for (int i = 0; i < 8; ++i) other_log.record(ns, other_device.author.id(), as_bytes("x"));
  EXPECT_EQ((*rebuilt)->follow(*held, other_log), false);
  EXPECT_EQ((*rebuilt)->follow(*held, log), true);
}

// More changes than the store's log keeps came between two searches: the
// second builds its index again and misses nothing that came before them.
TEST_F(Search, ASearchAfterMoreChangesThanTheLogKeepsStillFindsEverything) {
  post(other_device.author, 10, "before", "zanzibar before");
  ASSERT_EQ(found_ids("zanzibar"), std::vector<std::string>{"pub/before"});
  const std::size_t opened = state->search_cache().opened();
  post(other_device.author, 20, "lost", "zanzibar lost to the log");
  std::vector<std::string> keys;
  for (std::size_t i = 0; i <= platform::docs::ChangeLog::kDefaultCapacity; ++i)
    keys.push_back(fmt::format("noise/{}", i));
  std::vector<platform::docs::LocalWrite> noise;
  for (const std::string& key : keys) noise.push_back({as_bytes(key), core::blake3::hash(as_bytes(key)), key.size()});
  ASSERT_TRUE(stores.docs->store()->write_many(ns, node.identity().author().id(), noise));
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"pub/lost", "pub/before"}));
  // The index built again took the texts the old one had opened.
  EXPECT_EQ(state->search_cache().opened(), opened + 1);
}

// The indexes and the folded texts share one budget: the indexes take what
// they need, the least lately used going first, and the texts keep the rest.
TEST_F(Search, IndexesAndTextsKeepWithinOneBudget) {
  for (int i = 0; i < 20; ++i) {
    post(other_device.author, 10 + i, "p" + std::to_string(i), "zanzibar in pub");
    post(other_device.author, 10 + i, "z" + std::to_string(i), "zanzibar in zzz", "zzz");
  }
  describe("zzz", false, 0);
  auto pub = index_of("pub");
  auto zzz = index_of("zzz");
  ASSERT_TRUE(pub && zzz);
  const std::size_t one = pub->bytes();
  ASSERT_EQ(zzz->bytes(), one);  // the same shape

  FoldedTexts texts;
  texts.keep(core::blake3::hash(as_bytes("x")), std::string(one / 2, 'x'));
  const std::size_t text_cost = texts.bytes();
  ChannelIndexes indexes(texts, one + text_cost);
  indexes.give_back(ns_text, "pub", std::move(pub));
  EXPECT_EQ(indexes.bytes(), one);
  EXPECT_EQ(texts.bytes(), text_cost);
  indexes.give_back(ns_text, "zzz", std::move(zzz));
  // No room for both: "pub" went, "zzz" stays.
  EXPECT_EQ(indexes.bytes(), one);
  EXPECT_EQ(indexes.take(ns_text, "pub"), nullptr);
  auto taken = indexes.take(ns_text, "zzz");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(indexes.bytes(), 0u);
  // Larger than the whole budget: not kept, and it leaves the texts alone.
  ChannelIndexes small(texts, one - 1);
  small.give_back(ns_text, "zzz", std::move(taken));
  EXPECT_EQ(small.bytes(), 0u);
  EXPECT_EQ(texts.bytes(), text_cost);
  // An index held takes the texts' room.
  auto again = index_of("pub");
  ASSERT_TRUE(again);
  ChannelIndexes tight(texts, one + text_cost - 1);
  tight.give_back(ns_text, "pub", std::move(again));
  EXPECT_EQ(tight.bytes(), one);
  EXPECT_EQ(texts.bytes(), 0u);
}

// An index dropped for room hands what it had opened to the folded texts,
// so a search that builds it again opens none of those bodies.
TEST_F(Search, ADroppedIndexLeavesItsTextsToTheFoldedTexts) {
  post(other_device.author, 10, "p", "zanzibar in pub");
  post(other_device.author, 11, "z", "zanzibar in zzz", "zzz");
  auto pub = index_of("pub");
  auto zzz = index_of("zzz");
  ASSERT_TRUE(pub && zzz);
  ASSERT_EQ(pub->runs().front().items.size(), 1u);
  const platform::docs::ContentHash hash = pub->runs().front().items.front().hash;
  pub->set_text(0, 0, "zanzibar in pub");
  const std::size_t one = pub->bytes();

  FoldedTexts texts;
  ChannelIndexes indexes(texts, one + one / 2);  // room for one index and a few texts
  indexes.give_back(ns_text, "pub", std::move(pub));
  EXPECT_EQ(texts.bytes(), 0u);  // held by the index alone
  indexes.give_back(ns_text, "zzz", std::move(zzz));
  ASSERT_EQ(indexes.take(ns_text, "pub"), nullptr);
  const std::vector<platform::docs::ContentHash> hashes{hash};
  EXPECT_EQ(texts.texts(hashes).front(), std::optional<std::string>("zanzibar in pub"));
}

TEST_F(Search, APrivateChannelsTextReachesNoFileOnDiskBySearching) {
  const std::string text = "Quixotic Marmalade 8271";
  ASSERT_EQ(call("send_message", args(R"(,"text":")" + text + "\"", "sec")), "null");
  ASSERT_EQ(found("quixotic").size(), 1u);
  ASSERT_EQ(found("MARMALADE 8271").size(), 1u);
  ASSERT_GT(state->search_cache().opened(), 0u);  // its text is held folded
  std::size_t files = 0;
  for (const std::filesystem::path& root : {dir.path(), log_dir.path()}) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      ++files;
      std::ifstream in(item.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find("Marmalade"), std::string::npos) << item.path();
      EXPECT_EQ(bytes.find("marmalade"), std::string::npos) << item.path();
    }
  }
  EXPECT_GT(files, 0u);
}

// The lock taken, in a form block_on can hand back.
platform::runtime::Task<std::optional<platform::runtime::AsyncLock::Guard>> hold_search_lock(
    platform::runtime::AsyncLock& lock) {
  co_return co_await lock.lock();
}

class SearchWarmUp : public Search {
 protected:
  // Messages p0.. in "pub" from t = 1000, every 100th (p7, p107, ...)
  // holding the word in capitals; the ids of those, newest first.
  std::vector<std::string> post_many(int count) {
    std::vector<std::string> matching;
    for (int i = 0; i < count; ++i) {
      const bool match = i % 100 == 7;
      post(other_device.author, 1000 + i, "p" + std::to_string(i),
           (match ? "Trip to ZANZIBAR " : "nothing much ") + std::to_string(i));
      if (match) matching.insert(matching.begin(), "pub/p" + std::to_string(i));
    }
    return matching;
  }
  // Whether every entry the index of `channel` shows has its text.
  bool every_text_known(const std::string& channel) {
    auto index = state->search_indexes().take(ns_text, channel);
    if (!index) return false;
    bool known = true;
    for (const ChannelIndex::Run& run : index->runs())
      for (const ChannelIndex::Item& item : run.items) known = known && (item.shadowed || index->text(item));
    state->search_indexes().give_back(ns_text, channel, std::move(index));
    return known;
  }
  // Runs the warm-up beside the test until it holds the index of "pub".
  platform::runtime::JoinHandle<void> warm_until_pub_is_held() {
    const auto lock = state->search_indexes().lock_of(ns_text, "pub");
    auto warming = platform::runtime::spawn(rt.executor(), warm_indexes(state));
    while (!lock->held() && !warming.is_finished()) std::this_thread::yield();
    return warming;
  }
};

TEST_F(SearchWarmUp, OpensEveryBodyShownOnceAndASearchAfterItOpensNoneAgain) {
  // More than one batch of bodies.
  std::vector<std::string> expected = post_many(600);
  ASSERT_EQ(call("send_message", args(R"(,"text":"sealed zanzibar")", "sec")), "null");
  EXPECT_EQ(state->search_cache().opened(), 0u);
  run(warm_indexes(state));
  EXPECT_EQ(state->search_cache().opened(), 601u);
  EXPECT_TRUE(every_text_known("pub"));
  EXPECT_TRUE(every_text_known("sec"));
  // The indexes hold the texts: none is kept a second time beside them.
  EXPECT_EQ(state->search_cache().bytes(), 0u);
  const auto hits = found("zanzibar");
  ASSERT_EQ(hits.size(), expected.size() + 1);
  EXPECT_EQ(hits.front().channel_id, "sec");  // sent now: the newest
  std::vector<std::string> ids;
  for (std::size_t i = 1; i < hits.size(); ++i) ids.push_back(hits[i].channel_id + "/" + hits[i].message.id);
  EXPECT_EQ(ids, expected);
  // Only the hits were read again, to be shown: no text was opened anew.
  EXPECT_EQ(state->search_cache().opened(), 601u);
  // A second warm-up finds nothing left to open.
  run(warm_indexes(state));
  EXPECT_EQ(state->search_cache().opened(), 601u);
}

// The warm-up and a search keep the texts folded, and leave the bodies out of
// the records kept in memory: a long history read once would fill that
// cache with what no reading takes again.
TEST_F(SearchWarmUp, KeepsNoBodyInMemoryBesidesItsFoldedText) {
  post_many(600);
  const std::size_t before = p2p::authority::read::kept_bytes();
  run(warm_indexes(state));
  ASSERT_EQ(state->search_cache().opened(), 600u);
  EXPECT_EQ(found_ids("zanzibar").size(), 6u);
  // 600 bodies take some 24 KiB; the records the readings take, a few hundred bytes.
  EXPECT_LT(p2p::authority::read::kept_bytes() - before, 4096u);
}

TEST_F(SearchWarmUp, ASearchDuringItWaitsForTheIndexAndFindsAMessageThatCameMeanwhile) {
  std::vector<std::string> expected = post_many(2000);
  auto warming = warm_until_pub_is_held();
  ASSERT_FALSE(warming.is_finished()) << "the warm-up ended before a search could meet it";
  post(other_device.author, 9000, "new", "zanzibar came during the warm-up");
  expected.insert(expected.begin(), "pub/new");
  EXPECT_EQ(found_ids("zanzibar"), expected);
  ASSERT_TRUE(rt.block_on(warming.join()));
  // Each body was opened once: the search took the warmed index, not a
  // second one of its own.
  EXPECT_EQ(state->search_cache().opened(), 2001u);
  EXPECT_EQ(found_ids("zanzibar"), expected);
  EXPECT_EQ(state->search_cache().opened(), 2001u);
}

TEST_F(SearchWarmUp, StoppedForShutdownItEndsAtItsNextStepAndSearchStillWorks) {
  std::vector<std::string> expected = post_many(300);
  // Held here, so that the stop comes while the warm-up waits for "pub".
  const auto lock = state->search_indexes().lock_of(ns_text, "pub");
  std::optional<platform::runtime::AsyncLock::Guard> held = rt.block_on(hold_search_lock(*lock));
  auto warming = platform::runtime::spawn(rt.executor(), warm_indexes(state));
  state->search_indexes().stop_warming();
  held.reset();
  ASSERT_TRUE(rt.block_on(warming.join()));
  EXPECT_EQ(state->search_cache().opened(), 0u);
  EXPECT_FALSE(every_text_known("pub"));
  EXPECT_EQ(found_ids("zanzibar"), expected);
  EXPECT_EQ(state->search_cache().opened(), 300u);  // the search's own
  // Stopped for good: a later warm-up opens nothing.
  post(other_device.author, 5000, "later", "zanzibar later");
  run(warm_indexes(state));
  EXPECT_EQ(state->search_cache().opened(), 300u);
}

TEST_F(Search, ABlankQueryFindsNothingBeforeTheServerIsLookedAtAndStandardServersAreRefused) {
  EXPECT_EQ(call("search_messages", R"({"namespaceId":"not-a-server","query":"  "})"), "[]");
  const std::string standard = "std-0123456789abcdef0123456789abcdef";
  state->standard().registry().add_server(*core::standard::ServerId::from_str(standard), "https://chat.example.org");
  EXPECT_EQ(call("search_messages", R"({"namespaceId":")" + standard + R"(","query":"x"})"),
            "rejected: this is a Standard server, on chat.example.org, and this version of Quor cannot do that on one "
            "yet");
  EXPECT_EQ(call("search_messages", R"({"namespaceId":"bogus","query":"x"})").substr(0, 9), "rejected:");
}

}  // namespace
}  // namespace quor::commands::search
