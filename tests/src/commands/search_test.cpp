// Message search on one real node that owns the server: the matching rule as
// a table, and searches over channels whose entries other devices wrote as
// if they had synced.
#include "src/commands/search.h"

#include <gtest/gtest.h>

#include "core/standard.h"
#include "formats/schema_channel.h"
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
