#include "formats/delivery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::p2p::delivery {
namespace {

namespace json = formats::json;
using Ledger = std::vector<Sent>;

TEST(DeliveryJson, ShortRecordsGainEmptyFilesAndHolders) {
  const Sent bare{"ns", "m1", 5, "b", {}, {}};
  for (std::string_view text : {R"([{"namespaceId":"ns","messageId":"m1","sentMs":5,"body":"b"}])",
                                R"([["ns","m1",5,"b"]])", R"( [{"body":"b","sentMs":5,"messageId":"m1","namespaceId":"ns","z":{}}] )"}) {
    EXPECT_EQ(json::read<Ledger>(text), Ledger{bare}) << text;
  }
  EXPECT_EQ(json::write(Ledger{bare}),
            R"([{"namespaceId":"ns","messageId":"m1","sentMs":5,"body":"b","files":[],"holders":{}}])");
  EXPECT_EQ(json::write(Ledger{}), "[]");
  EXPECT_EQ(json::read<Ledger>("[]"), Ledger{});
}

TEST(DeliveryJson, HoldersAreWrittenInByteOrderOnce) {
  auto got = json::read<Ledger>(
      R"([{"namespaceId":"ns","messageId":"m","sentMs":1,"body":"b","files":["f2","f1"],)"
      R"("holders":{"f2":["n2","n1","n2"],"b":["n9"],"f2":["n3","n1","n3"]}}])");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(json::write(*got), R"([{"namespaceId":"ns","messageId":"m","sentMs":1,"body":"b","files":["f2","f1"],)"
                               R"("holders":{"b":["n9"],"f2":["n1","n3"]}}])");
}

TEST(DeliveryJson, OneBadRecordFailsTheFile) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"([{"namespaceId":"ns","messageId":"m","body":"b"}])", "missing field `sentMs` at line 1 column 48"},
      {R"([{"namespaceId":"ns","messageId":"m","sentMs":-1,"body":"b"}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 48"},
      {R"([{"namespaceId":"ns","messageId":"m","sentMs":1.5,"body":"b"}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 49"},
      {R"([["ns","m",1]])", "invalid length 3, expected struct Sent with 6 elements at line 1 column 13"},
      {R"([["ns","m",1,"b"],)", "EOF while parsing a value at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto got = json::read<Ledger>(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quor::p2p::delivery
