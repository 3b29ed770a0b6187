// The record layer end to end: a worked example of declaring records, then
// the presence rules, array form, enumerations and tagged choices.
#include "formats/json/record.h"
#include "tests/formats/read_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quor::formats::json {
namespace {

using testing::error_of;

// The worked example: a plain struct (as core/ would hold it) ...
enum class Role { owner, admin, member };

// Braced lists in the tests fill Sent by position, so moving a member here shifts the values in
// them.
struct Sent {
  std::string namespace_id;
  std::string message_id;
  std::uint64_t sent_ms = 0;
  std::string body;
  std::vector<std::string> files;
  // Both containers are ordered, so the written text does not depend on the order in which holders
  // were added.
  std::map<std::string, std::set<std::string>> holders;
};

struct Member {
  std::string name;
  std::optional<std::string> avatar;     // left out when none
  std::optional<std::uint64_t> seen_at;  // written as null when none
  Role role = Role::member;              // written when not member
  bool muted = false;                    // written when true
  std::vector<std::string> tags;         // always written, [] when missing
};

}  // namespace

// ... and its description beside it, as a formats/ header would hold it.
template <>
struct Record<Sent> {
  static constexpr std::string_view name = "Sent";
  // The order of this tuple is the order of the written keys and of the elements in the array
  // form, so moving an entry changes both. The two defaulted entries stand last, which lets an
  // array stop after body.
  static constexpr auto fields = std::tuple{
      required("namespaceId", &Sent::namespace_id), required("messageId", &Sent::message_id),
      required("sentMs", &Sent::sent_ms),           required("body", &Sent::body),
      defaulted("files", &Sent::files),             defaulted("holders", &Sent::holders),
  };
};

template <>
struct Enum<Role> {
  // Names pair with the enumerators by position: "admin" is second here and second in Role. A new
  // role needs its name at the same place.
  static constexpr auto names = json::names("owner", "admin", "member");
  // A name outside the list reads as member instead of failing. Because the role field is left out
  // when it equals member, writing such a record back drops the name that was read.
  static constexpr Role fallback = Role::member;
};

template <>
struct Record<Member> {
  static constexpr std::string_view name = "Member";
  // The five presence rules each occur here, so one record is enough to test them. role states its
  // default because a zero Role is owner, not member; muted states none and falls back to false.
  static constexpr auto fields = std::tuple{
      required("name", &Member::name),
      optional("avatar", &Member::avatar),
      nullable("seenAt", &Member::seen_at),
      when_not_default("role", &Member::role, Role::member),
      when_not_default("muted", &Member::muted),
      defaulted("tags", &Member::tags),
  };
};

namespace {

// Compares all six members. A member added to Sent needs a term here, or the round trip test
// passes although its value was lost. The operator must stay in the namespace of Sent, where the
// test macros find it by argument-dependent lookup.
bool operator==(const Sent& a, const Sent& b) {
  return a.namespace_id == b.namespace_id && a.message_id == b.message_id && a.sent_ms == b.sent_ms &&
         a.body == b.body && a.files == b.files && a.holders == b.holders;
}

TEST(JsonRecord, WorkedExampleRoundTrips) {
  // h2 is given before h1 and n2 before n1; the expected text has them sorted, which comes from
  // std::map and std::set.
  Sent s{"ns1", "m1", 1700000000000, "b1", {"f1", "f2"}, {{"h2", {"n2", "n1"}}, {"h1", {"n3"}}}};
  std::string text = write(s);
  EXPECT_EQ(text,
            R"({"namespaceId":"ns1","messageId":"m1","sentMs":1700000000000,"body":"b1",)"
            R"("files":["f1","f2"],"holders":{"h1":["n3"],"h2":["n1","n2"]}})");
  auto back = read<Sent>(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(JsonRecord, KeysInAnyOrderWithUnknownNestedKeysReadTheSame) {
  // The unknown keys x and zz hold nested containers, so the reader has to step over whole values
  // to find the next key. holders is missing and comes back empty.
  auto r = read<Sent>(
      R"({"x":[1,{"y":[[],{}]}],"body":"b","sentMs":5,"files":[],"messageId":"m",)"
      R"("zz":{"a":null},"namespaceId":"n"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Sent{"n", "m", 5, "b", {}, {}}));
}

TEST(JsonRecord, MissingDefaultedFieldsTakeTheirDefaultsAndAreWrittenBack) {
  auto r = read<Sent>(R"({"namespaceId":"n","messageId":"m","sentMs":1,"body":"b"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(write(*r), R"({"namespaceId":"n","messageId":"m","sentMs":1,"body":"b","files":[],"holders":{}})");
}

// The columns show when an error is noticed. A missing field is known at the closing brace, column
// 41 in the first case. A duplicate is known at the end of the repeated key: 13 characters from
// column 20, so 32.
TEST(JsonRecord, ObjectFormErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"namespaceId":"n","sentMs":1,"body":"b"})", "missing field `messageId` at line 1 column 41"},
      {R"({"namespaceId":"n","namespaceId":"n"})", "duplicate field `namespaceId` at line 1 column 32"},
      {R"({"namespaceId":null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"files":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"sentMs":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 13"},
      {"7", "invalid type: integer `7`, expected struct Sent at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Sent at line 1 column 3"},
      {"{\"holders\":{\"a\":[1]}}", "invalid type: integer `1`, expected a string at line 1 column 18"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read<Sent>(c.text)), c.error) << c.text;
  }
}

TEST(JsonRecord, DuplicateKeyFailsARecordButAMapKeepsTheLast) {
  using Counts = std::map<std::string, int>;
  auto map = read<Counts>(R"({"a":1,"a":2})");
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->at("a"), 2);
  // At the end of the repeated key, before its colon (and the space before it).
  EXPECT_EQ(error_of(read<Sent>(R"({"body":"x","body":"y"})")), "duplicate field `body` at line 1 column 18");
  // At the colon, past the white space between the key and it.
  EXPECT_EQ(error_of(read<Sent>("{\"body\":\"x\",\n \"body\" : \"y\"}")), "duplicate field `body` at line 2 column 8");
  // The second key ends at column 21 and three spaces fill 22 to 24, with the colon at 25. The
  // position is that of the last character before the colon.
  EXPECT_EQ(error_of(read<Sent>(R"({"body" : "a", "body"   : "b"})")), "duplicate field `body` at line 1 column 24");
  EXPECT_EQ(error_of(read<Sent>("{\n  \"body\" : \"a\",\n  \"body\"\n  : \"b\"}")),
            "duplicate field `body` at line 4 column 2");
}

TEST(JsonRecord, ArrayFormReadsLikeTheObjectForm) {
  auto full = read<Sent>(R"(["n","m",5,"b",["f"],{"h":["x"]}])");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, (Sent{"n", "m", 5, "b", {"f"}, {{"h", {"x"}}}}));
  // Four elements cover the required fields; files and holders have defaults, so the array may end
  // before them.
  auto short_form = read<Sent>(R"(["n","m",5,"b"])");
  ASSERT_TRUE(short_form) << short_form.error().message();
  EXPECT_EQ(*short_form, (Sent{"n", "m", 5, "b", {}, {}}));
}

TEST(JsonRecord, ArrayFormErrors) {
  EXPECT_EQ(error_of(read<Sent>("[]")), "invalid length 0, expected struct Sent with 6 elements at line 1 column 2");
  EXPECT_EQ(error_of(read<Sent>(R"(["n","m"])")),
            "invalid length 2, expected struct Sent with 6 elements at line 1 column 9");
  // The first six elements end at column 20 and the seventh stands at 22, where the reader wanted
  // the closing bracket.
  EXPECT_EQ(error_of(read<Sent>(R"(["n","m",5,"b",[],{},1])")), "trailing characters at line 1 column 22");
  // The array could have ended after "b", but the comma calls for another element. The error is
  // placed at the bracket, column 16, not at the comma.
  EXPECT_EQ(error_of(read<Sent>(R"(["n","m",5,"b",])")), "trailing comma at line 1 column 16");
}

TEST(JsonRecord, PresenceRulesOnWrite) {
  // avatar, role and muted vanish, while the empty seenAt stays as null and the empty tags as [].
  Member bare{"ann", std::nullopt, std::nullopt, Role::member, false, {}};
  EXPECT_EQ(write(bare), R"({"name":"ann","seenAt":null,"tags":[]})");
  Member full{"bob", "a.png", 7, Role::admin, true, {"t"}};
  EXPECT_EQ(write(full), R"({"name":"bob","avatar":"a.png","seenAt":7,"role":"admin","muted":true,"tags":["t"]})");
}

TEST(JsonRecord, PresenceRulesOnRead) {
  // seenAt is written as null when empty, yet a missing key is accepted on reading and gives the
  // same empty value.
  auto bare = read<Member>(R"({"name":"ann"})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_FALSE(bare->avatar);
  EXPECT_FALSE(bare->seen_at);
  EXPECT_EQ(bare->role, Role::member);
  EXPECT_FALSE(bare->muted);

  auto nulls = read<Member>(R"({"name":"ann","avatar":null,"seenAt":null})");
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_FALSE(nulls->avatar);

  // A defaulted field that is not optional still refuses null.
  EXPECT_EQ(error_of(read<Member>(R"({"name":"a","muted":null})")),
            "invalid type: null, expected a boolean at line 1 column 24");
  EXPECT_EQ(error_of(read<Member>(R"({"name":"a","tags":null})")),
            "invalid type: null, expected a sequence at line 1 column 23");
}

TEST(JsonRecord, ArrayFormNeedsOptionalsWithoutDefault) {
  // avatar and seenAt have no default: they must be present, null allowed.
  EXPECT_EQ(error_of(read<Member>(R"(["a"])")),
            "invalid length 1, expected struct Member with 6 elements at line 1 column 5");
  // Three elements are enough: name, then null for each of the two optionals. role, muted and tags
  // have defaults and may be cut off.
  auto r = read<Member>(R"(["a",null,null])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->role, Role::member);
}

TEST(JsonRecord, ReadFromValueHasNoPosition) {
  // Parsing into a Value first leaves no text to point at, so the expected error ends without a
  // line and column.
  auto v = parse(R"({"name":"ann","role":"owner","muted":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(error_of(from_value<Member>(*v)), "invalid type: integer `1`, expected a boolean");
  auto ok = from_value<Member>(*parse(R"({"name":"ann","role":"owner"})"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->role, Role::owner);
}

TEST(JsonRecord, ToValueSortsKeys) {
  // Each field differs from its default, so no key is left out and the sorted order of all six can
  // be seen. write keeps the order of the declaration instead.
  Member m{"bob", "a.png", 7, Role::admin, true, {"t"}};
  EXPECT_EQ(to_text(to_value(m)), R"({"avatar":"a.png","muted":true,"name":"bob","role":"admin","seenAt":7,"tags":["t"]})");
}

}  // namespace
}  // namespace quor::formats::json
