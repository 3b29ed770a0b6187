// Message search on one real node that owns the server: the matching rule as
// a table, and searches over channels whose entries other devices wrote as
// if they had synced.
#include "src/commands/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/blake3.h"
#include "core/standard.h"
#include "formats/schema_channel.h"
#include "src/commands/search_cache.h"
#include "src/standard/standard.h"
#include "tests/src/commands/owned_server.h"

namespace quor::commands::search {
namespace {

namespace schema = core::schema;
using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;

TEST(SearchTerms, AreSplitAtWhiteSpaceAndFullyLowerCased) {
  // The adjacent literals are split on purpose: a hex escape takes in every hex digit after it, so
  // "\xa0b" would be read as one escape and swallow the letter that should become the second term.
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
  // Each term has to occur somewhere as a substring, in any order and each in a different place if
  // need be: "port bud" is found because "port" sits in "report" and "bud" in the attachment's
  // name. An empty query yields no terms, so nothing can be missing and it matches.
  for (const Case& c : {Case{"report quarter", true}, Case{"budget.xlsx", true}, Case{"port bud", true},
                        Case{"report budget", true}, Case{"report missing", false}, Case{"", true},
                        Case{"report budget.x", true}, Case{"z", false}}) {
    EXPECT_EQ(matches(m, terms_of(c.query)), c.found) << c.query;
  }
}

TEST(SearchCache, DropsTheOldestPastItsBudgetAndNeverTakesATextLargerThanIt) {
  // The key is the hash of the number's digits and has nothing to do with the text kept under it,
  // which lets two entries share a text and one hash be offered two texts.
  const auto hash = [](int i) { return core::blake3::hash(as_bytes(std::to_string(i))); };
  const std::vector<std::string> word = {"zanz"};
  // One entry's cost is measured instead of written down, because it includes bookkeeping beyond
  // the 8 bytes of text. The budget below can then be exactly three entries.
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
  // The answers follow the order of the hashes asked for. A missing value means the text is not
  // held and must be read elsewhere; false means it is held and lacks a word. "tanzania" contains
  // "anz" but not "zanz", so it gives false.
  EXPECT_EQ(cache.holds(all, word), (Held{true, false, true, std::nullopt}));
  cache.keep(hash(4), "zanzibar");
  // The oldest made room.
  EXPECT_EQ(cache.holds(all, word), (Held{std::nullopt, false, true, true}));
  EXPECT_EQ(cache.bytes(), 3 * one);
  // A hash held already keeps its first text.
  cache.keep(hash(2), "zanzibar");
  // Had the second text replaced "tanzania", the answer for hash(2) would have turned to true.
  EXPECT_EQ(cache.holds(all, word), (Held{std::nullopt, false, true, true}));
  EXPECT_EQ(cache.bytes(), 3 * one);
  // A text beyond the whole budget would empty the cache for nothing.
  cache.keep(hash(5), std::string(3 * one, 'z'));
  // The text alone is as long as the budget, so with its bookkeeping it can never fit. It is
  // turned away before anything is dropped, which is why hash(4) is still held.
  EXPECT_EQ(cache.holds(std::vector{hash(5), hash(4)}, word), (Held{std::nullopt, true}));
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
    // The body is plain JSON put straight into the document, so time and id are the caller's
    // choice. That suits only channels that are not private; messages for "sec" go through
    // send_message, which seals them.
    schema::MessageEnvelope e;
    e.text = text;
    put(by, schema::message_key(channel, time, by.id().to_string(), id), formats::json::write(e));
  }
  // The query is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  // channel_field is raw JSON that starts with its own comma. An answer that does not parse fails
  // the test but returns an empty list, so the caller runs on.
  std::vector<ChannelHit> found(const std::string& query, const std::string& channel_field = "") {
    const std::string answer =
        call("search_messages", R"({"namespaceId":")" + ns_text + R"(","query":")" + query + "\"" + channel_field + "}");
    auto hits = formats::json::read<std::vector<ChannelHit>>(std::string_view(answer));
    EXPECT_TRUE(hits) << answer;
    return hits ? *hits : std::vector<ChannelHit>();
  }

  // Ids come back in the order of the answer, so comparing the whole list checks the order as well
  // as the hits.
  std::vector<std::string> found_ids(const std::string& query, const std::string& channel_field = "") {
    std::vector<std::string> ids;
    for (const ChannelHit& h : found(query, channel_field)) ids.push_back(h.channel_id + "/" + h.message.id);
    return ids;
  }

  MasterKey other = MasterKey::generate();
  Device other_device;
};

TEST_F(Search, StopsAtAHundredNewestFirstFromTheChannelsInTheirOrder) {
  // These carry times 1000 to 1119. The thirty in "zzz" are all newer, from 5000 on, yet do not
  // push any of these out: the limit is used up channel by channel, not by time over the whole
  // server.
  for (int i = 0; i < 120; ++i) post(other_device.author, 1000 + i, "p" + std::to_string(i), "needle in pub");
  for (int i = 0; i < 30; ++i) post(other_device.author, 5000 + i, "s" + std::to_string(i), "needle elsewhere", "zzz");
  describe("zzz", false, 0);
  const auto hits = found("NEEDLE");
  ASSERT_EQ(hits.size(), kMaxHits);
  // The first channel alone fills the hundred; its newest come first.
  for (const ChannelHit& h : hits) EXPECT_EQ(h.channel_id, "pub");
  EXPECT_EQ(hits.front().message.timestamp_ms, 1119u);
  // A hundred hits counted down from 1119 end at 1020, so the twenty oldest, 1000 to 1019, are the
  // ones cut off.
  EXPECT_EQ(hits.back().message.timestamp_ms, 1020u);
  const auto only_other = found("needle", R"(,"channelId":"zzz")");
  ASSERT_EQ(only_other.size(), 30u);
  EXPECT_EQ(only_other.front().message.id, "s29");
}

TEST_F(Search, ReadsByTheListingsRulesFromContentAlreadyHere) {
  post(other_device.author, 10, "kept", "find me");
  post(other_device.author, 11, "gone", "find me too");
  // The redaction names the channel and message id and is written by the device that wrote the
  // message. The message entry itself stays in the document, so the search has to look for the
  // redaction.
  put(other_device.author, schema::redaction_key("pub", "gone"), "\x01");
  put_missing(other_device.author, schema::message_key("pub", 12, other_device.id(), "absent"));
  // Another device's name under the other writer's signature is a forgery.
  const Device forger;
  // The second device joins under the same account, so the entry is not left out for want of
  // membership. What rules it out is that its key names other_device while forger signed it.
  join(other, forger);
  put(forger.author, schema::message_key("pub", 13, other_device.id(), "forged"),
      R"({"kind":"text","text":"find me forged"})");
  ASSERT_EQ(call("send_message", args(R"(,"text":"find me sealed")", "sec")), "null");
  std::vector<std::string> ids;
  for (const ChannelHit& h : found("find")) ids.push_back(h.channel_id + "/" + h.message.id);
  // Of the five entries only the kept one and the sealed one remain. The sealed one was sent just
  // now and the other carries time 10, so newest first puts "sec" ahead. Its id was made by the
  // command, so only the channel is compared.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1], "pub/kept");
  EXPECT_EQ(ids[0].substr(0, 4), "sec/");
}

TEST_F(Search, AWarmSearchFindsExactlyWhatTheColdOneFound) {
  post(other_device.author, 10, "plain", "Trip to ZANZIBAR");
  // This message has no text at all, so it can be found only through its attachment's name.
  schema::MessageEnvelope with_file;
  with_file.kind = schema::MessageKind::file;
  with_file.attachments = std::vector<schema::Attachment>{{"h", "Zanzibar.PDF", 3, "application/pdf"}};
  put(other_device.author, schema::message_key("pub", 11, other_device.id(), "file"), formats::json::write(with_file));
  ASSERT_EQ(call("send_message", args(R"(,"text":"sealed zanzibar")", "sec")), "null");
  // Sending leaves the cache empty; it is the first search that fills it.
  EXPECT_EQ(state->search_cache().bytes(), 0u);
  const auto cold = found("zanzibar");
  ASSERT_EQ(cold.size(), 3u);
  const std::size_t kept = state->search_cache().bytes();
  EXPECT_GT(kept, 0u);
  for (int round = 0; round < 2; ++round) EXPECT_EQ(found("zanzibar"), cold);
  // The size must not move over repeated searches, since a hash already held is not kept a second
  // time.
  EXPECT_EQ(state->search_cache().bytes(), kept);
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
  // This search puts all four texts in the cache, so each later step shows that the rules on what
  // may be seen are applied again to texts already held.
  ASSERT_EQ(found_ids("zanzibar").size(), 4u);
  put(other_device.author, schema::redaction_key("pub", "early"), "\x01");
  // The order is by time across channels: 200, 30, then 20.
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"pub/late", "zzz/elsewhere", "pub/mine"}));
  // The other account removed from 100 on: its later message goes too.
  schema::RemovedMember removal{.removed_at = 100, .removed_by = state->account_id()};
  put_record(node.identity().author(), schema::removed_member_key(other.account_id()), removal);
  EXPECT_EQ(found_ids("zanzibar"), (std::vector<std::string>{"zzz/elsewhere", "pub/mine"}));
  // A channel made private shows no plain body, kept or not.
  const std::string in_zzz = R"(,"channelId":"zzz")";
  // Asked once while the channel is still open, so that the empty answer afterwards can only come
  // from the change to private.
  ASSERT_EQ(found_ids("zanzibar", in_zzz), std::vector<std::string>{"zzz/elsewhere"});
  describe("zzz", true, 0);
  EXPECT_EQ(found_ids("zanzibar", in_zzz), std::vector<std::string>());
}

TEST_F(Search, APrivateChannelsTextReachesNoFileOnDiskBySearching) {
  const std::string text = "Quixotic Marmalade 8271";
  ASSERT_EQ(call("send_message", args(R"(,"text":")" + text + "\"", "sec")), "null");
  ASSERT_EQ(found("quixotic").size(), 1u);
  ASSERT_EQ(found("MARMALADE 8271").size(), 1u);
  ASSERT_GT(state->search_cache().bytes(), 0u);
  std::size_t files = 0;
  // Both the data directory and the log directory are walked, so a copy in a store, a temporary
  // file or a log line would be noticed.
  for (const std::filesystem::path& root : {dir.path(), log_dir.path()}) {
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      ++files;
      std::ifstream in(item.path(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Both spellings are looked for: the text as it was sent, and the lower-cased form that
      // searching works with.
      EXPECT_EQ(bytes.find("Marmalade"), std::string::npos) << item.path();
      EXPECT_EQ(bytes.find("marmalade"), std::string::npos) << item.path();
    }
  }
  // Without this, two empty directories would let the test pass with nothing examined.
  EXPECT_GT(files, 0u);
}

TEST_F(Search, ABlankQueryFindsNothingBeforeTheServerIsLookedAtAndStandardServersAreRefused) {
  // The id here is malformed and would be rejected, as the last call shows with another one. The
  // empty list therefore means the query was judged first.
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
