// Strings of a value tree: those of a parsed document share blocks, so these
// check that a string kept by copy or by move outlives the tree and the
// documents parsed after it, on this thread or another (a freed block shows
// under the address sanitizer, and a block never freed as a leak).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/json/value.h"

namespace quor::formats::json {
namespace {

// A listing of `count` strings of every length from 0 to 99 bytes (more than
// fits in one block), one with escapes, and one string of `long_size` bytes.
std::vector<std::string> strings_of(char fill, int count, std::size_t long_size) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::to_string(i) + std::string(i % 100, fill));
  out.push_back(std::string("quote \" slash \\ line \n tab \t e\xC3\xA9 ") + fill);
  out.push_back(std::string(long_size, fill));
  return out;
}

std::string text_of(const std::vector<std::string>& strings) {
  Value::Array items;
  for (const auto& s : strings) items.emplace_back(s);
  return to_text(Value(std::move(items)));
}

TEST(JsonValueStrings, KeptStringsOutliveTheirTreeAndTheNextDocuments) {
  struct Case {
    int count;
    std::size_t long_size;
  } cases[] = {{3, 20}, {2000, 100}, {2000, 40000}};
  for (const auto& c : cases) {
    const auto strings = strings_of('a', c.count, c.long_size);
    std::optional<Value> tree = parse(text_of(strings)).value();
    const Value copied = *tree;
    const Value first = tree->as_array().front();
    const Value last = tree->as_array().back();
    const Value escaped = tree->as_array()[strings.size() - 2];
    Value moved = std::move(tree->as_array()[strings.size() / 2]);
    Value assigned;
    assigned = tree->as_array()[strings.size() / 3];
    tree.reset();
    // Parsing again on this thread must not write over the kept strings.
    const auto others = strings_of('b', c.count, c.long_size);
    Value other = parse(text_of(others)).value();

    ASSERT_EQ(copied.as_array().size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) ASSERT_EQ(copied.as_array()[i].as_string(), strings[i]) << i;
    EXPECT_EQ(first.as_string(), strings.front());
    EXPECT_EQ(last.as_string(), strings.back());
    EXPECT_EQ(escaped.as_string(), strings[strings.size() - 2]);
    EXPECT_EQ(moved.as_string(), strings[strings.size() / 2]);
    EXPECT_EQ(assigned.as_string(), strings[strings.size() / 3]);
    EXPECT_EQ(other.as_array()[strings.size() / 2].as_string(), others[strings.size() / 2]);
  }
}

TEST(JsonValueStrings, BuiltAndParsedStringsAreTheSameValues) {
  const std::string long_text(70, 'x');
  Value built(Value::Object{{"empty", ""}, {"long", long_text}, {"short", "abc"}});
  auto parsed = parse(R"({"short":"abc","long":")" + long_text + R"(","empty":""})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(built, *parsed);
  EXPECT_EQ(to_text(built), to_text(*parsed));
  EXPECT_NE(Value("abd"), *parsed->find("short"));
  EXPECT_EQ(parsed->find("empty")->as_string(), "");

  // A built string assigned over a parsed one and back, and onto itself.
  Value slot = *parsed->find("long");
  slot = Value(std::string(20, 'y'));
  EXPECT_EQ(slot.as_string(), std::string(20, 'y'));
  slot = *parsed->find("long");
  const Value& same = slot;
  slot = same;
  EXPECT_EQ(slot.as_string(), long_text);
}

// A parsed tree's strings handed to other threads, copied and dropped there
// while this thread drops the tree: each block is freed once, after its last
// string.
TEST(JsonValueStrings, CopiesDroppedOnOtherThreadsFreeEachBlockOnce) {
  const auto strings = strings_of('c', 3000, 300);
  std::optional<Value> tree = parse(text_of(strings)).value();
  std::vector<Value> handed;
  for (int t = 0; t < 4; ++t) handed.push_back(*tree);
  std::vector<std::thread> threads;
  std::vector<char> same(handed.size(), 0);
  for (std::size_t t = 0; t < handed.size(); ++t) {
    threads.emplace_back([&, t] {
      Value mine = std::move(handed[t]);
      bool ok = true;
      for (int round = 0; round < 20; ++round) {
        Value again = mine;
        for (std::size_t i = t; i < strings.size(); i += 7) ok = ok && again.as_array()[i].as_string() == strings[i];
      }
      same[t] = ok;
    });
  }
  tree.reset();
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < same.size(); ++t) EXPECT_TRUE(same[t]) << t;
}

}  // namespace
}  // namespace quor::formats::json
