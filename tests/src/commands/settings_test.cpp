#include "src/commands/settings.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "src/settings.h"
#include "tests/src/commands/call.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::settings {
namespace {

namespace fs = std::filesystem;
using quor::settings::Settings;

class SettingsCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  Settings on_disk() const { return Settings::load(dir.path()); }
  bool logged(const std::string& line) const {
    auto log = shell->log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(SettingsCommands, GetSettingsAnswersTheLiveRecord) {
  EXPECT_EQ(call("get_settings"), quor::settings::encode_compact(Settings{}));
  ASSERT_TRUE(state->set_mic_gain(2.5f));
  EXPECT_EQ(call("get_settings"), quor::settings::encode_compact(state->settings()));
  EXPECT_NE(call("get_settings").find(R"("micGain":2.5)"), std::string::npos);
}

TEST_F(SettingsCommands, SyncHostPortBelow1024IsRefusedBeforeAnythingChanges) {
  EXPECT_EQ(call("set_sync_host", R"({"enabled":true,"port":1023})"), "rejected: pick a port at or above 1024");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
  EXPECT_FALSE(logged("autostart on"));

  std::string reply = call("set_sync_host", R"({"enabled":true,"port":1024})");
  EXPECT_EQ(reply, quor::settings::encode_compact(on_disk()));
  EXPECT_TRUE(on_disk().sync_host_enabled);
  EXPECT_EQ(on_disk().sync_host_port, 1024);
  EXPECT_TRUE(logged("autostart on"));
  EXPECT_TRUE(*shell->autostart_enabled());

  EXPECT_NE(call("set_sync_host", R"({"enabled":false,"port":40000})").find(R"("syncHostEnabled":false,"syncHostPort":40000)"),
            std::string::npos);
  EXPECT_FALSE(*shell->autostart_enabled());
}

TEST_F(SettingsCommands, ArgumentsOfTheWrongKindAreRefusedByDecoding) {
  struct Case {
    const char* command;
    const char* args;
    const char* key;
  };
  for (const Case& c : {
           Case{"set_sync_host", R"({"enabled":true,"port":70000})", "port"},
           Case{"set_sync_host", R"({"enabled":true,"port":-1})", "port"},
           Case{"set_sync_host", R"({"enabled":true})", "port"},
           Case{"set_sync_host", R"({"enabled":1,"port":2000})", "enabled"},
           Case{"set_klipy_api_key", R"({"key":5})", "key"},
           Case{"set_system_notifications", R"({})", "enabled"},
           Case{"capture_mouse_button", R"({"waiting":"yes"})", "waiting"},
       }) {
    std::string reply = call(c.command, c.args);
    EXPECT_TRUE(reply.starts_with("rejected: ")) << reply;
    EXPECT_NE(reply.find(c.command), std::string::npos) << reply;
    EXPECT_NE(reply.find(c.key), std::string::npos) << reply;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(SettingsCommands, KeyAndNotificationsAreStoredAndAnnounced) {
  EXPECT_NE(call("set_klipy_api_key", R"({"key":"  abc  "})").find(R"("klipyApiKey":"abc")"), std::string::npos);
  EXPECT_EQ(on_disk().klipy_api_key, "abc");

  std::string reply = call("set_system_notifications", R"({"enabled":false})");
  EXPECT_FALSE(on_disk().system_notifications);
  auto events = shell->emitted();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::string("settings-changed"), reply));
}

TEST_F(SettingsCommands, LayoutMovesTheWindowsAfterSavingAndAnnouncing) {
  platform::shell::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell->create_window(main));
  ASSERT_TRUE(shell->window("main")->show());

  std::string reply = call("set_layout", R"({"layout":"lindove"})");
  EXPECT_NE(reply.find(R"("layout":"lindove")"), std::string::npos) << reply;
  EXPECT_EQ(on_disk().layout, quor::settings::Layout::kLindove);
  EXPECT_EQ(shell->emitted().back(), std::make_pair(std::string("settings-changed"), reply));
  ASSERT_TRUE(shell->recording_window("friends"));
  EXPECT_FALSE(shell->recording_window("main")->visible);

  reply = call("set_layout", R"({"layout":"corvane"})");
  EXPECT_EQ(on_disk().layout, quor::settings::Layout::kCorvane);
  EXPECT_EQ(shell->emitted().back(), std::make_pair(std::string("settings-changed"), reply));
  EXPECT_FALSE(shell->window("friends"));
  EXPECT_TRUE(shell->recording_window("main")->visible);
  EXPECT_TRUE(shell->recording_window("main")->focused);

  EXPECT_TRUE(call("set_layout", R"({"layout":"Lindove"})").starts_with("rejected: the argument layout of set_layout"));
}

TEST_F(SettingsCommands, MouseButtonCaptureAnswersNullAndChangesNothing) {
  EXPECT_EQ(call("capture_mouse_button", R"({"waiting":true})"), "null");
  EXPECT_EQ(call("capture_mouse_button", R"({"waiting":false})"), "null");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(SettingsCommands, AFailedSaveIsTheAnswerAndKeepsTheChangeInMemory) {
  fs::create_directory(dir.path() / "settings.json");  // nothing can be written in its place
  std::string reply = call("set_klipy_api_key", R"({"key":"k"})");
  EXPECT_TRUE(reply.starts_with("rejected: ")) << reply;
  EXPECT_EQ(state->settings().klipy_api_key, "k");
}

TEST_F(SettingsCommands, TheSettingsReplyCarriesTheShortcutFailure) {
  Settings s;
  std::string compact = quor::settings::encode_compact(s);
  EXPECT_EQ(hotkey_reply(s, std::nullopt), R"({"settings":)" + compact + R"(,"hotkeyError":null})");
  EXPECT_EQ(hotkey_reply(s, "F13 could not be registered: \"taken\""),
            R"({"settings":)" + compact + R"(,"hotkeyError":"F13 could not be registered: \"taken\""})");
}

TEST(SettingsWithoutState, CommandsWaitForStartUp) {
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  std::optional<Result<std::string>> answer;
  run::invoke_handler(*shell, {.command = "get_settings"}, [&](Result<std::string> r) { answer = std::move(r); });
  shell->drain();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message(), "the application is still starting");
}

}  // namespace
}  // namespace quor::commands::settings
