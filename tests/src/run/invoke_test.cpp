#include "src/invoke.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace quor::run {
namespace {

using testing::Harness;

TEST(CommandArgs, ReadsTextsBooleansAndNull) {
  auto args = CommandArgs::parse("cmd", R"( {"a":"x\"y\u00e9\ud83d\ude00","b":true,"c":null,"d":[1,{"e":2}],"f":-1.5e3} )");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args->text("a"), "x\"y\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(*args->boolean("b"));
  EXPECT_EQ(*args->optional_text("c"), std::nullopt);
  EXPECT_EQ(*args->optional_text("missing"), std::nullopt);
  EXPECT_EQ(args->text("c").error().message(), "cmd needs the argument c");
  EXPECT_EQ(args->text("b").error().message(), "the argument b of cmd must be text");
  EXPECT_EQ(args->boolean("a").error().message(), "the argument a of cmd must be true or false");
  EXPECT_FALSE(args->text("d"));
}

TEST(CommandArgs, RefusesWhatIsNotOneObject) {
  for (const char* bad : {"[]", "{", "{\"a\":}", "{\"a\":1,}", "{} {}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\x01\"}",
                          "{\"a\":tru}", "\"text\""}) {
    auto args = CommandArgs::parse("cmd", bad);
    ASSERT_FALSE(args) << bad;
    EXPECT_EQ(args.error().message(), "the arguments of cmd are not a JSON object");
  }
  EXPECT_TRUE(CommandArgs::parse("cmd", ""));
}

struct Answer {
  std::optional<Result<std::string>> value;
};

Answer call(Harness& h, std::string name, std::string args) {
  Answer a;
  invoke_handler(*h.shell, {.command = std::move(name), .args_json = std::move(args), .window = "main"},
                 [&a](Result<std::string> r) { a.value = std::move(r); });
  h.shell->drain();
  return a;
}

TEST(InvokeHandler, AnswersRejectsAndRunsWindowCommands) {
  Harness h;
  auto unknown = call(h, "no_such_command", "{}");
  ASSERT_TRUE(unknown.value);
  EXPECT_EQ(unknown.value->error().message(), "there is no command named \"no_such_command\"");

  auto focused = call(h, "app_focused", "{}");
  EXPECT_EQ(**focused.value, "false");

  auto opened = call(h, "open_chat_window", R"({"accountId":"ab12"})");
  EXPECT_EQ(**opened.value, "null");
  EXPECT_TRUE(h.shell->window("chat-ab12"));
  EXPECT_EQ(**call(h, "app_focused", "{}").value, "true");

  EXPECT_EQ(call(h, "open_chat_window", R"({"accountId":"x y"})").value->error().message(), "that is not an account");
  EXPECT_EQ(call(h, "open_channel_window", R"({"namespaceId":"ab","channelId":"c"})").value->error().message(),
            "open_channel_window needs the argument join");
  EXPECT_EQ(**call(h, "open_channel_window", R"({"namespaceId":"ab","channelId":"c","join":false})").value, "null");
  EXPECT_EQ(call(h, "show_servers", R"({"namespaceId":null})").value->error().message(),
            "the main window is not there");
}

}  // namespace
}  // namespace quor::run
