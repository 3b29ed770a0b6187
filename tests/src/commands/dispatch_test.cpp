/*
 * Checks the command table, the handlers registered for it and the way a call travels from its
 * name to one answer. The first tests compare the names with the page's list and look them up by
 * index, since table and handlers share that index. The later ones send calls through a recording
 * shell with invoke_handler, or through dispatch with a small table built here, and collect what
 * the resolver receives. An answer is JSON text or an error, and it may come on another thread, so
 * the tests wait on a pending answer before they read it.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/recording.h"
#include "src/commands/handlers.h"
#include "src/commands/table.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/timeout.h"
#include "src/invoke.h"
#include "tests/support/commands/answer.h"
#include "tests/support/state/temp_dir.h"

namespace quor::commands {
namespace {

using platform::shell::RecordingShell;

// The names between the page's BEGIN/END COMMANDS markers, one "  name:" a line.
std::vector<std::string> page_command_names() {
  // Without the variable the path is taken from the working directory. A file that cannot be
  // opened reads as empty text, so no marker is found, the list comes back empty and the size
  // check in MatchesThePagesList fails.
  const char* root = std::getenv("QUOR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/ui/src/shell/commands.ts");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto begin = text.find("// BEGIN COMMANDS");
  auto end = text.find("// END COMMANDS");
  if (begin == std::string::npos || end == std::string::npos) return {};
  std::istringstream block(text.substr(begin, end - begin));
  std::vector<std::string> names;
  // Exactly two spaces of indent count: "  get_status:" gives get_status, while a line indented by
  // four gives nothing because its third character is a space.
  std::regex entry(R"(^  ([a-z_]+):)");
  for (std::string line; std::getline(block, line);) {
    std::smatch m;
    if (std::regex_search(line, m, entry)) names.push_back(m[1]);
  }
  return names;
}

TEST(CommandTable, MatchesThePagesList) {
  auto page = page_command_names();
  // Compared before the sets are built, because a set would swallow a name the page lists twice.
  ASSERT_EQ(page.size(), kCommandCount);
  std::set<std::string> native(kCommandNames.begin(), kCommandNames.end());
  std::set<std::string> theirs(page.begin(), page.end());
  EXPECT_EQ(native, theirs);
  EXPECT_EQ(native.size(), kCommandCount);  // no name given twice
}

TEST(CommandTable, FindsEveryNameAndOnlyThose) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    auto found = find_command(kCommandNames[i]);
    ASSERT_TRUE(found) << kCommandNames[i];
    EXPECT_EQ(*found, i);
  }
  // Near misses of a real name: cut short, wrong case at either end, a trailing space, a changed
  // last letter. The others try lengths around the table's limits, such as 7 bytes where the
  // shortest name has 8.
  for (std::string_view other : {"", "get_sta", "Get_status", "get_status ", "get_statuS", "get_statux",
                                 "abcdefg", "abcdefghijklmnopqrstuvwxyz", "set_system_notificationsx",
                                 "plugin:window|close"}) {
    EXPECT_FALSE(find_command(other)) << other;
  }
  // The explicit length of 14 keeps the NUL and the x after the 12 letters of list_servers. A
  // comparison that stopped at the NUL would wrongly find the command.
  EXPECT_FALSE(find_command(std::string_view("list_servers\0x", 14)));
  EXPECT_TRUE(find_command("get_status"));
  EXPECT_TRUE(find_command("platform"));                  // the shortest, 8 bytes
  EXPECT_TRUE(find_command("set_system_notifications"));  // among the longest
}

TEST(CommandTable, TheShellsOwnCommandsLeadTheTable) {
  EXPECT_EQ(kCommandNames[0], "app_focused");
  EXPECT_EQ(kCommandNames[kShellCommandCount - 1], "show_servers");
  // Pins the boundary from both sides. EveryNameIsRegistered relies on it when it tells the
  // shell's own commands from the rest by index alone.
  EXPECT_EQ(kCommandNames[kShellCommandCount], "answer_join_request");
}

// Passes once every group has landed; until then it names what is missing,
// and the shell's own commands must all be there already.
TEST(CommandTable, EveryNameIsRegistered) {
  const auto& handlers = all_handlers();
  std::string missing;
  std::size_t count = 0;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (handlers.find(i)) continue;
    // A gap at an index below kShellCommandCount is a failure, while a gap above it is merely
    // collected for the skip message.
    EXPECT_GE(i, kShellCommandCount) << kCommandNames[i] << " is one of the shell's own commands";
    missing += (count++ ? ", " : "") + std::string(kCommandNames[i]);
  }
  // The handlers' own count plus the gaps found by index must cover the whole table, so a count
  // that disagrees with find shows up here.
  EXPECT_EQ(handlers.registered() + count, kCommandCount);
  if (count > 0) GTEST_SKIP() << count << " of " << kCommandCount << " commands are not registered yet: " << missing;
}

TEST(CommandTable, EveryRegisteredNameRoutesToItsHandler) {
  quor::testing::TempDir dir;  // whatever a command touches stays in here
  auto shell = std::make_shared<RecordingShell>();
  shell->data_root = dir.path();
  const auto& handlers = all_handlers();
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (!handlers.find(i)) continue;
    const std::string name(kCommandNames[i]);
    // Empty arguments are enough, as the test does not care whether the command succeeds. A
    // complaint about a needed argument already proves that the name reached its handler.
    auto answer = testing::await_answer(*shell, {.command = name, .args_json = "{}"});
    ASSERT_TRUE(answer) << name;
    if (!*answer) {
      EXPECT_NE(answer->error().message(), run::command_not_found(name).message()) << name;
    }
  }
}

// Two layers: an empty optional means that no answer came, and the Result inside tells a value
// from an error. That is why the tests dereference value twice to reach the JSON text.
struct Answer {
  std::optional<Result<std::string>> value;
};

class Dispatch : public ::testing::Test {
 protected:
  Answer call(std::string name, std::string args = "{}") {
    return {testing::await_answer(*shell, {.command = std::move(name), .args_json = std::move(args), .window = "main"})};
  }
  // Gives the error's text. No answer and a successful answer both become "<not rejected>", so a
  // comparison fails with a readable value instead of reading an error that is not there.
  std::string rejection(std::string name, std::string args = "{}") {
    auto a = call(std::move(name), std::move(args));
    if (!a.value || *a.value) return "<not rejected>";
    return a.value->error().message();
  }
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

TEST_F(Dispatch, UnknownAndUnregisteredNamesGetTheShellsRejection) {
  EXPECT_EQ(rejection("no_such_command"), "there is no command named \"no_such_command\"");
  EXPECT_EQ(rejection("Open_scan_lens"), "there is no command named \"Open_scan_lens\"");
  EXPECT_EQ(rejection("abcdefghijklmnopqrstuvwxyz"), "there is no command named \"abcdefghijklmnopqrstuvwxyz\"");
  // A name of the table whose group is not built yet.
  const auto& handlers = all_handlers();
  // The first unregistered name is enough, and once the table is fully registered this loop checks
  // nothing.
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (handlers.find(i)) continue;
    std::string name(kCommandNames[i]);
    EXPECT_EQ(rejection(name), "there is no command named \"" + name + "\"");
    break;
  }
}

TEST_F(Dispatch, AppFocusedIsAnsweredBeforeAnyTaskRuns) {
  std::optional<Result<std::string>> got;
  run::invoke_handler(*shell, {.command = "app_focused"}, [&](Result<std::string> r) { got = std::move(r); });
  ASSERT_TRUE(got);  // no drain: answered on the spot
  EXPECT_EQ(**got, "false");

  // Asserted, so that a window that failed to open is not mistaken for a wrong focus answer on the
  // next line, where the same command now says true.
  ASSERT_EQ(**call("open_chat_window", R"({"accountId":"ab12"})").value, "null");
  EXPECT_EQ(**call("app_focused").value, "true");
}

TEST_F(Dispatch, TaskCommandsAnswerFromTheirTaskNotFromTheMainThread) {
  testing::PendingAnswer pending;
  std::thread::id answered_on;
  run::invoke_handler(*shell, {.command = "open_friends_window"},
                      [&, resolve = pending.resolver()](Result<std::string> r) {
                        // Recorded before resolve, because the test thread reads answered_on as
                        // soon as wait has returned the answer.
                        answered_on = std::this_thread::get_id();
                        resolve(std::move(r));
                      });
  auto got = pending.wait(*shell);
  ASSERT_TRUE(got);
  EXPECT_EQ(**got, "null");
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST_F(Dispatch, ArgumentErrorsNameTheCommandAndTheKey) {
  struct Case {
    const char* args;
    const char* text;
  };
  // A null join is treated like a missing one, a value of the wrong type gets a different text,
  // and both an array and cut-off JSON count as not an object.
  for (const Case& c : {
           Case{R"({"namespaceId":"ab","channelId":"c"})", "open_channel_window needs the argument join"},
           Case{R"({"namespaceId":"ab","channelId":"c","join":null})", "open_channel_window needs the argument join"},
           Case{R"({"namespaceId":"ab","channelId":7,"join":true})", "the argument channelId of open_channel_window"},
           Case{R"({"namespaceId":"ab","channelId":"c","join":"yes"})", "the argument join of open_channel_window"},
           Case{R"([1])", "the arguments of open_channel_window are not a JSON object"},
           Case{R"({"namespaceId":)", "the arguments of open_channel_window are not a JSON object"},
       }) {
    // Compares the beginning alone, which leaves the rest of the message free to carry further
    // detail. The second call in the failure text runs only when the check fails.
    EXPECT_TRUE(rejection("open_channel_window", c.args).starts_with(c.text)) << c.args << " -> "
                                                                               << rejection("open_channel_window", c.args);
  }
  EXPECT_EQ(**call("open_channel_window", R"({"namespaceId":"ab","channelId":"c","join":false})").value, "null");
}

TEST_F(Dispatch, AFailingCommandRejectsWithTheErrorsText) {
  EXPECT_EQ(rejection("open_chat_window", R"({"accountId":"x y"})"), "that is not an account");
  // The null namespaceId gets past the argument reading, unlike the null join above: the rejection
  // comes from the command itself.
  EXPECT_EQ(rejection("show_servers", R"({"namespaceId":null})"), "the main window is not there");
}

TEST_F(Dispatch, CallsOfOneCommandBackToBackEachGetTheirAnswer) {
  std::vector<testing::PendingAnswer> pending(8);
  for (auto& p : pending)
    run::invoke_handler(*shell, {.command = "open_chat_window", .args_json = R"({"accountId":"ab12"})"}, p.resolver());
  for (auto& p : pending) {
    auto got = p.wait(*shell);
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, "null");
    EXPECT_EQ(p.times_answered(), 1);
  }
}

// Handlers of a table of its own: a command that waits on a long timer, one
// that answers at once, one that fails and one that throws.
platform::runtime::Notify g_wake_sleepers;

Handlers waiting_table() {
  Handlers h;
  // The lambdas capture nothing, so a suspended coroutine does not depend on the lambda object
  // still being alive.
  h.add("join_server", [](Call&) -> CommandTask {
    // A 10 s wait, cut short when the test is done looking.
    auto woken = co_await platform::runtime::timeout(std::chrono::seconds(10), g_wake_sleepers.notified());
    // The inner quotes are part of the answer, which has to be JSON text. A wait that ran its full
    // 10 s would say "slept" and fail the test that closes the notifier.
    co_return std::string(woken ? "\"woken\"" : "\"slept\"");
  });
  // Without who, QUOR_CO_TRY ends the coroutine with the argument error, which becomes the
  // rejection. The value is put between quotes unescaped, which suits the plain "me" sent here.
  h.add("get_status", [](Call& c) -> CommandTask { co_return "\"" + QUOR_CO_TRY(c.args.get<std::string>("who")) + "\""; });
  h.add("add_friend", [](Call&) -> CommandTask { co_return fail(error::AppError::not_found("that friend")); });
  // The sleep makes the task suspend first, so the exception is thrown after it resumes and not
  // during the call that started it. Its text stays out of the rejection, which speaks of an
  // internal fault.
  h.add("remove_friend", [](Call&) -> CommandTask {
    co_await platform::runtime::sleep(std::chrono::milliseconds(1));
    throw std::runtime_error("the friend list is damaged");
  });
  return h;
}

struct Sent {
  std::string command;
  testing::PendingAnswer answer;
};

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but does not
// stop the test that called it.
void send(RecordingShell& shell, const Handlers& table, Sent& sent, std::string args = "{}") {
  platform::shell::Invocation call{.command = sent.command, .args_json = std::move(args)};
  platform::shell::Resolver resolve = sent.answer.resolver();
  ASSERT_TRUE(run::dispatch(shell, call, resolve, table));
}

TEST_F(Dispatch, CommandsThatWaitHoldNoThreadSoOthersAnswerMeanwhile) {
  const Handlers table = waiting_table();
  std::vector<Sent> sleepers(64);
  for (auto& s : sleepers) {
    s.command = "join_server";
    send(*shell, table, s);
  }
  // Every sleeper is waiting on its timer; far more of them than the run
  // time has threads.
  for (int i = 0; i < 3; ++i) {
    Sent quick{"get_status"};
    send(*shell, table, quick, R"({"who":"me"})");
    auto got = quick.answer.wait(*shell);
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, "\"me\"");
  }
  // Shows that the three quick answers came while all 64 waits were still pending, not after some
  // of them had finished.
  for (const auto& s : sleepers) EXPECT_FALSE(s.answer.answered());

  // One close ends all 64 waits early, well before their 10 s timers would.
  g_wake_sleepers.close();
  for (auto& s : sleepers) {
    auto got = s.answer.wait(*shell);
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, "\"woken\"");
    EXPECT_EQ(s.answer.times_answered(), 1);
  }
}

TEST_F(Dispatch, AFailingOrThrowingTaskRejectsOnceInTheSystemsOwnWords) {
  const Handlers table = waiting_table();
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;
  };
  // Covers an error the task returns, an exception it throws, a missing argument and arguments
  // that do not parse. In the four cases the caller gets one rejection.
  for (const Case& c : {
           Case{"add_friend", "{}", "not found: that friend"},
           Case{"remove_friend", "{}", "remove_friend stopped on an internal fault; the log has the details"},
           Case{"get_status", "{}", "get_status needs the argument who"},
           Case{"get_status", "[", "the arguments of get_status are not a JSON object"},
       }) {
    Sent sent{c.command};
    send(*shell, table, sent, c.args);
    auto got = sent.answer.wait(*shell);
    ASSERT_TRUE(got) << c.command;
    ASSERT_FALSE(*got) << c.command;
    EXPECT_EQ(got->error().message(), c.rejection);
    EXPECT_EQ(sent.answer.times_answered(), 1);
  }
}

}  // namespace
}  // namespace quor::commands
