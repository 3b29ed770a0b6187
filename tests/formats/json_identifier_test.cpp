// How object keys and enumeration texts are identified: whole, byte for byte,
// case-sensitive; keys nothing claims are skipped whatever they hold, also
// when they arrive buffered or are not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "formats/json/record.h"
#include "tests/formats/friend_record.h"
#include "tests/formats/read_cases.h"

namespace quor::formats::json {
namespace {

using testing::error_of;
using testing::Friend;
using testing::FriendState;

enum class ChannelKind { text, voice };

struct Channel {
  std::string name;
  ChannelKind kind = ChannelKind::text;
};
struct Gone {
  std::string name;
};
using Change = std::variant<Channel, Gone>;

}  // namespace

template <>
struct Enum<ChannelKind> {
  static constexpr auto names = json::names("text", "voice");
};
template <>
struct Record<Channel> {
  static constexpr std::string_view name = "Channel";
  static constexpr auto fields = std::tuple{required("name", &Channel::name), required("kind", &Channel::kind)};
};
template <>
struct Record<Gone> {
  static constexpr std::string_view name = "Gone";
  static constexpr auto fields = std::tuple{required("name", &Gone::name)};
};
template <>
struct Tagged<Change> {
  static constexpr std::string_view name = "Change", tag = "t";
  static constexpr auto variants = json::names("channel", "gone");
};

namespace {

Content object(Content::Object members) { return Content{std::move(members)}; }
Content text(std::string s) { return Content{std::move(s)}; }

TEST(JsonIdentifiers, KeysMatchWholeAndCaseSensitively) {
  // "status" is not "state": skipped, and state is then missing.
  EXPECT_EQ(error_of(read<Friend>(R"({"account":"a","status":"asked"})")), "missing field `state` at line 1 column 32");
  for (const char* key : {"State", "state ", " state", "stat", "st\\u0061tes"}) {
    std::string t = std::string(R"({"account":"a","state":"asked",")") + key + R"(":[{"x":1}]})";
    auto r = read<Friend>(t);
    ASSERT_TRUE(r) << t << ": " << r.error().message();
    EXPECT_EQ(r->state, FriendState::asked);
  }
  // An escaped key is compared after unescaping.
  auto escaped = read<Friend>(R"({"\u0061ccount":"a","st\u0061te":"asking"})");
  ASSERT_TRUE(escaped) << escaped.error().message();
  EXPECT_EQ(escaped->state, FriendState::asking);
}

TEST(JsonIdentifiers, VariantTextsMatchWholeAndCaseSensitively) {
  EXPECT_EQ(error_of(read<Channel>(R"({"name":"n","kind":"Voice"})")),
            "unknown variant `Voice`, expected `text` or `voice` at line 1 column 26");
  EXPECT_EQ(read<Channel>(R"({"name":"n","kind":"voice"})").value().kind, ChannelKind::voice);
}

TEST(JsonIdentifiers, BufferedKeysThatAreNotUtf8MatchNothing) {
  Content c = object({{"t", text("gone")}, {"name", text("n")}, {std::string("na\xFFme"), text("x")}});
  auto r = from_content<Change>(c);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<Gone>(*r).name, "n");
  Content only_bad = object({{"t", text("gone")}, {std::string("name\xFF"), text("x")}});
  EXPECT_EQ(error_of(from_content<Change>(only_bad)), "missing field `name`");
}

TEST(JsonIdentifiers, UnknownVariantShowsTheTextWithInvalidBytesReplaced) {
  Content c = object({{"t", text("gone\xFF")}, {"name", text("n")}});
  EXPECT_EQ(error_of(from_content<Change>(c)), "unknown variant `gone\xEF\xBF\xBD`, expected `channel` or `gone`");
}

TEST(JsonIdentifiers, FriendStateIndexOnlyFromBufferedContent) {
  auto one = read<Change>(R"({"t":"channel","name":"n","kind":"voice"})");
  ASSERT_TRUE(one) << one.error().message();
  Content buffered = object({{"account", text("a")}, {"state", Content{Number::of(std::uint64_t{1})}}});
  auto asked = from_content<Friend>(buffered);
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->state, FriendState::asked);
  Content three = object({{"account", text("a")}, {"state", Content{Number::of(std::uint64_t{3})}}});
  EXPECT_EQ(error_of(from_content<Friend>(three)), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // Straight from text or from a command's value, a number is no variant.
  EXPECT_EQ(error_of(read<Friend>(R"({"account":"a","state":1})")),
            "invalid type: integer `1`, expected variant identifier at line 1 column 24");
  EXPECT_EQ(error_of(from_value<Friend>(*parse(R"({"account":"a","state":1})"))),
            "invalid type: integer `1`, expected variant identifier");
}

TEST(JsonIdentifiers, CommandArgumentsReadTaggedRecordsFromValues) {
  auto v = parse(R"({"name":"n","t":"channel","kind":{"text":null}})");
  ASSERT_TRUE(v);
  auto r = from_value<Change>(*v);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<Channel>(*r).kind, ChannelKind::text);
  EXPECT_EQ(error_of(from_value<Change>(*parse(R"({"t":"channel","name":"n"})"))), "missing field `kind`");
}

}  // namespace
}  // namespace quor::formats::json
