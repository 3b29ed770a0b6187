/*
 * Checks the JSON forms of registry answers, listings and request bodies by reading literal texts
 * and comparing written ones byte for byte. Records are accepted both as keyed objects and as
 * arrays in field order, and refusals are matched on the wording of the error and often on its
 * position too. Single cases call json::read and json::write directly, while the tables near the
 * end go through the shared helpers of read_cases.h. The tests share no state, so they can run in
 * any order.
 */
#include "formats/registry_service.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::registry {
namespace {

namespace json = formats::json;
using namespace formats::json::testing;

TEST(RegistryServiceJson, Answers) {
  // An absent url, a null one and a null in the array form must give the same unset value, so
  // callers need to handle just one kind of "no url".
  EXPECT_EQ(json::read<NameRecord>("{}"), NameRecord{});
  EXPECT_EQ(json::read<NameRecord>(R"({"url":null})"), NameRecord{});
  EXPECT_EQ(json::read<NameRecord>(R"([null])"), NameRecord{});
  // Unlisted keys such as note are skipped whatever their value holds, here a nested array, so a
  // registry that adds keys does not break the reader.
  EXPECT_EQ(json::read<NameRecord>(R"({"url":"https://a.example","note":[1]})"), NameRecord{"https://a.example"});
  EXPECT_EQ(json::read<FoundServer>(R"({"name":"x","invite":"quor-join:abc"})"), FoundServer{"quor-join:abc"});
  EXPECT_EQ(json::read<FoundServer>(R"(["quor-join:abc"])"), FoundServer{"quor-join:abc"});
  // The blank after the closing brace is accepted; other text there is an error, as the x in
  // Refusals shows.
  EXPECT_EQ(json::read<Sealed>(R"({"sealed":"AAAA"} )"), Sealed{"AAAA"});
  EXPECT_EQ(json::read<Refusal>(R"(["rate limited"])"), Refusal{"rate limited"});
}

TEST(RegistryServiceJson, Refusals) {
  // Unlike url, these fields are required. Column 2 is the closing brace, since a missing field is
  // known only once the object ends.
  EXPECT_EQ(error_of<FoundServer>("{}"), "missing field `invite` at line 1 column 2");
  EXPECT_EQ(error_of<Sealed>("{}"), "missing field `sealed` at line 1 column 2");
  EXPECT_EQ(error_of<Refusal>("{}"), "missing field `error` at line 1 column 2");
  // The array form needs its element even for NameRecord, whose url may be left out of an object.
  EXPECT_EQ(error_of<NameRecord>("[]"), "invalid length 0, expected struct NameRecord with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<FoundServer>("[]"), "invalid length 0, expected struct FoundServer with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<Sealed>("[]"), "invalid length 0, expected struct Sealed with 1 element at line 1 column 2");
  // Column 22 is the closing quote of the second key: the repeat is refused before its value is
  // read, so neither value silently wins.
  EXPECT_EQ(error_of<FoundServer>(R"({"invite":"a","invite":"b"})"), "duplicate field `invite` at line 1 column 22");
  EXPECT_EQ(error_of<Sealed>(R"({"sealed":"a","sealed":"b"})"), "duplicate field `sealed` at line 1 column 22");
  EXPECT_EQ(error_of<NameRecord>(R"({"url":"a","url":"b"})"), "duplicate field `url` at line 1 column 16");
  EXPECT_EQ(error_of<Sealed>(R"({"sealed":"a"}x)"), "trailing characters at line 1 column 15");
  EXPECT_EQ(error_of<Refusal>("3"), "invalid type: integer `3`, expected struct Refusal at line 1 column 1");
}

TEST(RegistryServiceJson, Listings) {
  // The values stand in key order: lookup, expiresAt, usesLeft, opened, createdAt.
  const ShortInviteInfo open{"lk", 9, std::nullopt, 2, 1};
  // usesLeft is left out here and null in the array below; both must read as unset.
  EXPECT_EQ(json::read<std::vector<ShortInviteInfo>>(R"([{"lookup":"lk","expiresAt":9,"opened":2,"createdAt":1}])"),
            std::vector<ShortInviteInfo>{open});
  EXPECT_EQ(json::read<ShortInviteInfo>(R"(["lk",9,null,2,1])"), open);
  // An unset usesLeft is written as null, not dropped, unlike in the text read above.
  EXPECT_EQ(json::write(std::vector<ShortInviteInfo>{open, {"l2", 9, 3, 0, 1}}),
            R"([{"lookup":"lk","expiresAt":9,"usesLeft":null,"opened":2,"createdAt":1},)"
            R"({"lookup":"l2","expiresAt":9,"usesLeft":3,"opened":0,"createdAt":1}])");
  // Four elements leave createdAt, the fifth, without a value. Column 15 is the closing bracket.
  EXPECT_EQ(error_of<ShortInviteInfo>(R"(["lk",9,null,2])"),
            "invalid length 4, expected struct ShortInviteInfo with 5 elements at line 1 column 15");
  EXPECT_EQ(json::read<PublishedServer>(R"({"name":"home","server":"ns","title":"Home"})"),
            (PublishedServer{"home", "ns", "Home", ""}));
  // Three elements are enough because inviteId, the fourth, falls back to an empty string; with
  // two, title is missing and the read fails.
  EXPECT_EQ(json::read<PublishedServer>(R"(["home","ns","Home"])"), (PublishedServer{"home", "ns", "Home", ""}));
  EXPECT_EQ(error_of<PublishedServer>(R"(["home","ns"])"),
            "invalid length 2, expected struct PublishedServer with 4 elements at line 1 column 13");
  // The fallback covers an absent inviteId only. A null is a value of the wrong type and is
  // refused.
  EXPECT_TRUE(error_of<PublishedServer>(R"({"name":"home","server":"ns","title":"Home","inviteId":null})")
                  .starts_with("invalid type: null, expected a string"));
  // One bad entry fails the whole list, even though the entry before it is complete.
  EXPECT_TRUE(error_of<std::vector<PublishedServer>>(R"([{"name":"a","server":"b","title":"c"},{"name":"x"}])")
                  .starts_with("missing field `server`"));
}

TEST(RegistryServiceJson, RequestBodiesKeepByteOrderAndTheShareAnswerItsOwn) {
  // Request keys come out in byte order (expiresAt, lookup, sealed, uses), so reordering the
  // fields would change the text that is sent.
  EXPECT_EQ(json::write(ShortInvitePost{1700000000000, "ab", "c2Vh", std::nullopt}),
            R"({"expiresAt":1700000000000,"lookup":"ab","sealed":"c2Vh","uses":null})");
  // Zero uses must stay 0 and not turn into the null that stands for an unset count.
  EXPECT_EQ(json::write(ShortInvitePost{1, "ab", "s", 0}), R"({"expiresAt":1,"lookup":"ab","sealed":"s","uses":0})");
  EXPECT_EQ(json::write(PublishRequest{"quor-join:x", "i1", "ns", "Home"}),
            R"({"invite":"quor-join:x","inviteId":"i1","server":"ns","title":"Home"})");
  // This answer does not follow byte order: link and lookup come before expiresAt.
  EXPECT_EQ(json::write(SharedShortInvite{"ABCDE-FGHJK", "https://q/j/ABCDE-FGHJK", "lk", 5, std::nullopt}),
            R"({"code":"ABCDE-FGHJK","link":"https://q/j/ABCDE-FGHJK","lookup":"lk","expiresAt":5,"usesLeft":null})");
  // 4294967295 is the largest 32-bit unsigned value. The closing brace in the searched text also
  // pins usesLeft as the last key.
  EXPECT_NE(json::write(SharedShortInvite{"c", "l", "k", 5, 4294967295u}).find(R"("usesLeft":4294967295})"),
            std::string::npos);
}

TEST(RegistryServiceJson, ListingEdgeCases) {
  // Each pair holds a text to read and the text expected when the result is written again.
  // Shuffled keys come back in the fixed order.
  const WrittenBack invites[] = {
      {"[]", "[]"},
      {R"([{"createdAt":1,"opened":0,"expiresAt":9,"lookup":"lk"},{"lookup":"l2","expiresAt":9,"usesLeft":null,)"
       R"("opened":1,"createdAt":2}])",
       R"([{"lookup":"lk","expiresAt":9,"usesLeft":null,"opened":0,"createdAt":1},)"
       R"({"lookup":"l2","expiresAt":9,"usesLeft":null,"opened":1,"createdAt":2}])"},
  };
  expect_written_back<std::vector<ShortInviteInfo>>(invites);
  // 4294967296 is one past the 32-bit limit. In the last row created_at is skipped as an unlisted
  // key, so createdAt counts as missing.
  const Refused invite_refusals[] = {
      {R"([{"lookup":"lk","expiresAt":9,"opened":0,"createdAt":1},{"lookup":"l","expiresAt":9,"usesLeft":4294967296,)"
       R"("opened":0,"createdAt":1}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"lookup":"lk","expiresAt":9,"usesLeft":-1,"opened":0,"createdAt":1}])",
       "invalid value: integer `-1`, expected u32"},
      {R"([{"lookup":"lk","expiresAt":9,"opened":0}])", "missing field `createdAt`"},
      {R"([{"lookup":"lk","expiresAt":9,"opened":0,"created_at":1}])", "missing field `createdAt`"},
  };
  expect_refused<std::vector<ShortInviteInfo>>(invite_refusals);

  // The absent inviteId is written back as an empty string, so the output has a key that the input
  // lacked.
  const WrittenBack servers[] = {{R"({"owner":{"a":[1]},"title":"Home","server":"ns","name":"home"})",
                                  R"({"name":"home","server":"ns","title":"Home","inviteId":""})"}};
  expect_written_back<PublishedServer>(servers);
  const Refused server_refusals[] = {{R"({"name":"home","server":"ns"})", "missing field `title`"},
                                     {R"({"name":"home","server":"ns","title":"Home","inviteId":null})",
                                      "invalid type: null, expected a string"}};
  expect_refused<PublishedServer>(server_refusals);
}

}  // namespace
}  // namespace quor::registry
