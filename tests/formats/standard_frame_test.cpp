// Event-stream frames read end to end from message text.
#include <gtest/gtest.h>

#include <string>

#include "formats/json/tree_reader.h"
#include "formats/standard_event.h"
#include "tests/formats/read_cases.h"

namespace quor::core::standard {
namespace {

namespace json = formats::json;
using json::testing::error_of;
using json::testing::error_text;

// Each pair holds two spellings of one frame. The second puts the payload ahead of the kind, in
// which case its type is not yet known and it has to be held until the kind is read, or it spells
// the kind as an object with a null value. An absent payload equals a null one for reset, and an
// absent server equals a null one.
TEST(StandardFrameJson, KindAndPayloadInEitherOrder) {
  const std::string_view pairs[][2] = {
      {R"({"seq":1,"kind":"channelDeleted","payload":{"channelId":"c1"}})",
       R"({"payload":{"channelId":"c1","x":1},"x":[1,2],"kind":"channelDeleted","seq":1})"},
      {R"({"seq":7,"kind":"reset"})", R"({"seq":7,"payload":null,"kind":"reset"})"},
      {R"({"seq":2,"kind":"presence","payload":{"account":"a","online":true}})",
       R"({"seq":2,"kind":{"presence":null},"payload":{"online":true,"account":"a"}})"},
      {R"({"seq":3,"server":null,"kind":"server","payload":{"id":"std-0123456789abcdef0123456789abcdef","name":"n","owner":"o","createdAt":1}})",
       R"({"seq":3,"payload":["std-0123456789abcdef0123456789abcdef","n","o",1],"kind":"server"} )"},
  };
  for (const auto& [a, b] : pairs) {
    auto first = formats::read_standard_frame(a);
    auto second = formats::read_standard_frame(b);
    ASSERT_TRUE(first) << a << ": " << first.error().message();
    ASSERT_TRUE(second) << b << ": " << second.error().message();
    // Comparing the frames, not just the success of both reads, shows that the order of keys does
    // not change what is read.
    EXPECT_EQ(*first, *second) << a;
  }
}

// Where a text has several faults, its expected error also fixes which one wins. An empty object
// lacks both seq and kind, and seq is named. An unknown kind followed by a null seq reports the
// seq, whereas an unknown kind followed by a second kind reports the unknown name, not the
// duplicate.
TEST(StandardFrameJson, Refusals) {
  struct Case {
    // The rows cover payload shapes as well. A unit variant such as reset takes null or nothing,
    // so even an empty object is refused. A struct variant such as channelDeleted takes an object
    // and refuses an array, while a record payload such as server may be an array of the right
    // length. The unsigned limits are probed from both sides: 4294967296 is one more than a u32
    // holds, and -1 is below zero. Skipped keys still have to hold valid JSON, as the trailing
    // comma under x shows.
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{}", "missing field `seq`"},
      {R"({"kind":"reset"})", "missing field `seq`"},
      {R"({"kind":"nothing","seq":null})", "invalid type: null, expected u64"},
      {R"({"seq":1,"kind":"server"})", "missing field `payload`"},
      {R"({"seq":1,"payload":{}})", "missing field `kind`"},
      {R"({"seq":1,"kind":"reset","kind":"reset"})", "duplicate field `kind`"},
      {R"({"seq":1,"payload":null,"payload":null,"kind":"reset"})", "duplicate field `payload`"},
      {R"({"seq":1,"seq":1,"kind":"reset"})", "duplicate field `seq`"},
      {R"({"seq":1,"server":null,"server":null,"kind":"reset"})", "duplicate field `server`"},
      {R"({"seq":7,"kind":"reset","payload":{}})", "invalid type: map, expected unit variant Event::Reset"},
      {R"({"seq":1,"kind":{"presence":1},"payload":{"account":"a","online":true}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"seq":1,"kind":{},"payload":null})", "invalid value: map, expected map with a single key"},
      {R"({"seq":1,"kind":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"seq":1,"kind":"channelDeleted","payload":["c1"]})",
       "invalid type: sequence, expected struct variant Event::ChannelDeleted"},
      {R"({"seq":1,"kind":"server","payload":["std-0123456789abcdef0123456789abcdef","n","o",1,2]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"seq":1,"kind":"server","payload":["std-0123456789abcdef0123456789abcdef","n","o"]})",
       "invalid length 3, expected struct Server with 4 elements"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","accounts":[],"epoch":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","accounts":"a","epoch":1}})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"seq":1,"kind":"presence","payload":{"account":"a","online":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"seq":-1,"kind":"reset"})", "invalid value: integer `-1`, expected u64"},
      {R"({"seq":1,"server":"std-0123456789ABCDEF0123456789ABCDEF","kind":"reset"})",
       "not a Standard server id: expected std- and 32 lowercase hex"},
      {R"({"seq":1,"kind":"reset"}{"seq":2,"kind":"reset"})", "trailing characters"},
      {"", "EOF while parsing a value"},
      {R"({"seq":1,"kind":"Server"})",
       "unknown variant `Server`, expected one of `server`, `serverDeleted`, `channel`, `channelDeleted`, `member`, "
       "`memberRemoved`, `message`, `messageDeleted`, `reaction`, `channelKeys`, `reset`, `presence`, `room`, "
       "`friend`, `friendRemoved`, `directMessage`, `directMessageDeleted`, `directReaction`"},
      // The first kind is read before a second one is looked at.
      {R"({"seq":1,"kind":"Server","kind":"reset"})",
       "unknown variant `Server`, expected one of `server`, `serverDeleted`, `channel`, `channelDeleted`, `member`, "
       "`memberRemoved`, `message`, `messageDeleted`, `reaction`, `channelKeys`, `reset`, `presence`, `room`, "
       "`friend`, `friendRemoved`, `directMessage`, `directMessageDeleted`, `directReaction`"},
      {R"({"seq":1,"kind":5,"kind":"reset"})", "invalid type: integer `5`, expected string or map"},
      {R"({"seq":1,"kind":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"seq":1,"kind":{"reset":null,"server":null}})", "invalid value: map, expected map with a single key"},
      {R"({"seq":"1","kind":"reset"})", R"(invalid type: string "1", expected u64)"},
      {R"({"seq":1,"server":5,"kind":"reset"})", "invalid type: integer `5`, expected a string"},
      {R"({"seq":1,"server":"std-0123456789ABCDEF0123456789ABCDEF","kind":"channelDeleted","payload":{"channelId":"c"}})",
       "not a Standard server id: expected std- and 32 lowercase hex"},
      {R"({"seq":1,"kind":"serverDeleted","payload":[]})",
       "invalid type: sequence, expected unit variant Event::ServerDeleted"},
      {R"({"seq":1,"kind":"reaction","payload":{}})", "missing field `reaction`"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c"}})", "missing field `accounts`"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","accounts":[],"epoch":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","accounts":[],"epoch":2.0}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"seq":1,"kind":"channelKeys","payload":{"channelId":"c","accounts":[1],"epoch":2}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"seq":1,"kind":"room","payload":["r","n","h",[],1]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"seq":1,"kind":"friend","payload":["a","u",null,[],"friends"]})",
       "invalid length 5, expected struct Friend with 7 elements"},
      {R"({"seq":1,"payload":{"account":"a","username":"u","devices":[],"state":3,"since":1},"kind":"friend"})",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"seq":1,"kind":"directMessage","payload":{"with":"a"}})", "missing field `message`"},
      {R"({"seq":1,"kind":"memberRemoved","payload":null})",
       "invalid type: unit value, expected struct variant Event::MemberRemoved"},
      {R"({"seq":1,"kind":"member","payload":"m"})", R"(invalid type: string "m", expected struct Member)"},
      {"[1]", "invalid type: sequence, expected struct Frame"},
      {R"({"seq":1,"kind":"reset","x":[1,]})", "trailing comma"},
  };
  // These expected texts carry no line and column and are compared whole, so extra words in a
  // message would fail the case.
  for (const auto& c : cases) EXPECT_EQ(error_text(formats::read_standard_frame(c.text)), c.error) << c.text;
}

TEST(StandardFrameJson, AcceptedValues) {
  // Both numbers are the largest their types hold, 2^64 - 1 for seq and 2^32 - 1 for epoch.
  // Blanks, a newline and a tab after the closing brace are accepted, unlike a second value.
  auto keys = formats::read_standard_frame(
      R"({"seq":18446744073709551615,"server":"std-0123456789abcdef0123456789abcdef","kind":"channelKeys",)"
      R"("payload":{"epoch":4294967295,"accounts":[],"channelId":"c"}} )"
      "\n\t");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->seq, 18446744073709551615u);
  EXPECT_EQ(keys->server, ServerId::from_str("std-0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(keys->event, Event(event::ChannelKeys{"c", 4294967295u, {}}));

  // A null server reads as no server at all, and seq may come last.
  auto reset = formats::read_standard_frame(R"({"server":null,"kind":"reset","seq":7})");
  ASSERT_TRUE(reset) << reset.error().message();
  EXPECT_EQ(*reset, (Frame{7, std::nullopt, Event(event::Reset{})}));

  // A friend's state in a payload buffered before its kind may be its index.
  auto asked = formats::read_standard_frame(
      R"({"seq":3,"payload":{"account":"a","username":"u","devices":[],"state":1,"since":1},"kind":"friend"})");
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(std::holds_alternative<core::standard::Friend>(asked->event));
  // Indexes count from 0 in the order friends, asked, asking, so 1 is asked. The alternative is
  // checked first because std::get throws when the variant holds another type.
  EXPECT_EQ(std::get<core::standard::Friend>(asked->event).state, core::standard::FriendState::asked);

  // The payload itself is an object, but the reaction inside it may be an array of its four
  // fields.
  auto reaction = formats::read_standard_frame(
      R"({"seq":2,"kind":"directReaction","payload":{"on":false,"reaction":["m","e","a","d"],"with":"w"}})");
  ASSERT_TRUE(reaction) << reaction.error().message();
  EXPECT_EQ(reaction->event, Event(event::DirectReactionChanged{"w", {"m", "e", "a", "d"}, false}));
}

// Turns JSON text into the buffered form that read_standard_event takes. The parse result is
// dereferenced without a check, so the text must be valid JSON.
json::Content content_of(std::string_view text) { return json::to_content(*json::parse(text)); }

// The number is the position of the kind, counted from 0, in the list that the unknown variant
// error prints: serverDeleted is 1, channelDeleted 3, reset 10, presence 11 and room 12.
TEST(StandardFrameJson, EventsByKindFromTheirPayload) {
  // A default Content stands for a payload that is null or absent, which is what the unit kinds
  // expect.
  EXPECT_EQ(formats::read_standard_event(10, json::Content{}), Event(event::Reset{}));
  EXPECT_EQ(formats::read_standard_event(1, json::Content{}), Event(event::ServerDeleted{}));
  EXPECT_EQ(formats::read_standard_event(3, content_of(R"({"channelId":"c1","x":[1]})")),
            Event(event::ChannelDeleted{"c1"}));
  EXPECT_EQ(formats::read_standard_event(11, content_of(R"({"online":true,"account":"a"})")),
            Event(event::Presence{"a", true}));
  EXPECT_EQ(formats::read_standard_event(12, content_of(R"(["r","n","h",[["a","d",true]]])")),
            Event(Room{"r", "n", "h", {{"a", "d", true}}}));
  EXPECT_EQ(error_text(formats::read_standard_event(10, content_of("{}"))),
            "invalid type: map, expected unit variant Event::Reset");
  EXPECT_EQ(error_text(formats::read_standard_event(3, content_of(R"(["c1"])"))),
            "invalid type: sequence, expected struct variant Event::ChannelDeleted");
  // There are 18 kinds, so 17 is the last valid number and 18 the first one refused.
  EXPECT_EQ(error_text(formats::read_standard_event(18, json::Content{})), "no alternative 18 in Event");
}

// The frame object counts as a level. With 126 arrays inside it the depth is 127 and the text is
// read; one more array makes 128 and is refused. The arrays sit under an unknown key, so the limit
// also covers values that are skipped.
TEST(StandardFrameJson, NestingIsBounded) {
  std::string deep = R"({"seq":1,"kind":"reset","x":)";
  for (int i = 0; i < 126; ++i) deep += "[";
  for (int i = 0; i < 126; ++i) deep += "]";
  // The accepted text goes through json::read here, while the message shown on failure comes from
  // read_standard_frame on the same text.
  EXPECT_TRUE(json::read<Frame>(deep + "}")) << error_of(formats::read_standard_frame(deep + "}"));
  std::string deeper = R"({"seq":1,"kind":"reset","x":)";
  for (int i = 0; i < 127; ++i) deeper += "[";
  for (int i = 0; i < 127; ++i) deeper += "]";
  EXPECT_TRUE(error_of(formats::read_standard_frame(deeper + "}")).starts_with("recursion limit exceeded")) << error_of(formats::read_standard_frame(deeper + "}"));
}

}  // namespace
}  // namespace quor::core::standard
