// Event-stream frames read end to end from message text.
#include <gtest/gtest.h>

#include <string>

#include "formats/standard_event.h"

namespace quor::core::standard {
namespace {

namespace json = formats::json;

std::string error_of(std::string_view text) {
  auto r = json::read<Frame>(text);
  return r ? std::string("(read)") : r.error().message();
}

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
    auto first = json::read<Frame>(a);
    auto second = json::read<Frame>(b);
    ASSERT_TRUE(first) << a << ": " << first.error().message();
    ASSERT_TRUE(second) << b << ": " << second.error().message();
    EXPECT_EQ(*first, *second) << a;
  }
}

TEST(StandardFrameJson, Refusals) {
  struct Case {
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
       "`friend`, `friendRemoved`, `directMessage`, `directMessageDeleted`, `directReaction` at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_TRUE(error_of(c.text).starts_with(c.error)) << c.text << ": " << error_of(c.text);
}

TEST(StandardFrameJson, NestingIsBounded) {
  std::string deep = R"({"seq":1,"kind":"reset","x":)";
  for (int i = 0; i < 126; ++i) deep += "[";
  for (int i = 0; i < 126; ++i) deep += "]";
  EXPECT_TRUE(json::read<Frame>(deep + "}")) << error_of(deep + "}");
  std::string deeper = R"({"seq":1,"kind":"reset","x":)";
  for (int i = 0; i < 127; ++i) deeper += "[";
  for (int i = 0; i < 127; ++i) deeper += "]";
  EXPECT_TRUE(error_of(deeper + "}").starts_with("recursion limit exceeded")) << error_of(deeper + "}");
}

}  // namespace
}  // namespace quor::core::standard
