#include "formats/registry_service.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::registry {
namespace {

namespace json = formats::json;

template <class T>
std::string error_of(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? std::string("(read)") : r.error().message();
}

TEST(RegistryServiceJson, Answers) {
  EXPECT_EQ(json::read<NameRecord>("{}"), NameRecord{});
  EXPECT_EQ(json::read<NameRecord>(R"({"url":null})"), NameRecord{});
  EXPECT_EQ(json::read<NameRecord>(R"([null])"), NameRecord{});
  EXPECT_EQ(json::read<NameRecord>(R"({"url":"https://a.example","note":[1]})"), NameRecord{"https://a.example"});
  EXPECT_EQ(json::read<FoundServer>(R"({"name":"x","invite":"quor-join:abc"})"), FoundServer{"quor-join:abc"});
  EXPECT_EQ(json::read<FoundServer>(R"(["quor-join:abc"])"), FoundServer{"quor-join:abc"});
  EXPECT_EQ(json::read<Sealed>(R"({"sealed":"AAAA"} )"), Sealed{"AAAA"});
  EXPECT_EQ(json::read<Refusal>(R"(["rate limited"])"), Refusal{"rate limited"});
}

TEST(RegistryServiceJson, Refusals) {
  EXPECT_EQ(error_of<FoundServer>("{}"), "missing field `invite` at line 1 column 2");
  EXPECT_EQ(error_of<Sealed>("{}"), "missing field `sealed` at line 1 column 2");
  EXPECT_EQ(error_of<Refusal>("{}"), "missing field `error` at line 1 column 2");
  EXPECT_EQ(error_of<NameRecord>("[]"), "invalid length 0, expected struct NameRecord with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<FoundServer>("[]"), "invalid length 0, expected struct FoundServer with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<Sealed>("[]"), "invalid length 0, expected struct Sealed with 1 element at line 1 column 2");
  EXPECT_EQ(error_of<FoundServer>(R"({"invite":"a","invite":"b"})"), "duplicate field `invite` at line 1 column 23");
  EXPECT_EQ(error_of<Sealed>(R"({"sealed":"a","sealed":"b"})"), "duplicate field `sealed` at line 1 column 23");
  EXPECT_EQ(error_of<NameRecord>(R"({"url":"a","url":"b"})"), "duplicate field `url` at line 1 column 17");
  EXPECT_EQ(error_of<Sealed>(R"({"sealed":"a"}x)"), "trailing characters at line 1 column 15");
  EXPECT_EQ(error_of<Refusal>("3"), "invalid type: integer `3`, expected struct Refusal at line 1 column 1");
}

}  // namespace
}  // namespace quor::registry
