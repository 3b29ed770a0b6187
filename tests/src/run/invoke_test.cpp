/*
 * Sends commands with JSON arguments as the main window's page would, and checks the text of each
 * reply or refusal. Setup is never run, so the commands are answered with no application state
 * registered and no main window built.
 */
#include "src/invoke.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "tests/support/commands/answer.h"

namespace quor::run {
namespace {

using testing::Harness;

// There are two layers, hence the double dereference below: whether an answer is there, and
// whether it is a reply or an error.
struct Answer {
  std::optional<Result<std::string>> value;
};

Answer call(Harness& h, std::string name, std::string args) {
  return {commands::testing::await_answer(
      *h.shell, {.command = std::move(name), .args_json = std::move(args), .window = "main"})};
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
  // The chat window just opened has the focus, so the earlier false becomes true.
  EXPECT_EQ(**call(h, "app_focused", "{}").value, "true");

  EXPECT_EQ(call(h, "open_chat_window", R"({"accountId":"x y"})").value->error().message(), "that is not an account");
  EXPECT_EQ(call(h, "open_channel_window", R"({"namespaceId":"ab","channelId":"c"})").value->error().message(),
            "open_channel_window needs the argument join");
  EXPECT_EQ(**call(h, "open_channel_window", R"({"namespaceId":"ab","channelId":"c","join":false})").value, "null");
  // A null namespaceId is accepted; the command fails later, on the missing window.
  EXPECT_EQ(call(h, "show_servers", R"({"namespaceId":null})").value->error().message(),
            "the main window is not there");
}

}  // namespace
}  // namespace quor::run
