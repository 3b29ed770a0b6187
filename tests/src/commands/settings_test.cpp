/*
 * Calls the settings commands as the page does, through a recording shell, and compares the reply
 * with what each call left behind: the settings file, the live state, and the shell's events,
 * windows, shortcuts and autostart flag. Most fixtures put a state into the shell first, since a
 * command without one is refused as still starting. Commands that touch shortcuts answer with the
 * settings plus a hotkey error, so a refused shortcut is reported without failing the call. The
 * relay tests need a running node and look at its endpoint as well.
 */
#include "src/commands/settings.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/node.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"
#include "tests/src/commands/call.h"
#include "tests/src/commands/node_call.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::settings {
namespace {

namespace fs = std::filesystem;
using quor::settings::Settings;

class SettingsCommands : public testing::CommandTest {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the state
    // unchecked.
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  // Loads the file anew on each call, so the expectations see what was saved and not what is in
  // memory.
  Settings on_disk() const { return Settings::load(dir.path()); }
  // Matches whole log lines, not parts of them.
  bool logged(const std::string& line) const {
    auto log = shell->log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::shared_ptr<p2p::state::AppState> state;
};

TEST_F(SettingsCommands, GetSettingsAnswersTheLiveRecord) {
  EXPECT_EQ(call("get_settings"), quor::settings::encode_compact(Settings{}));
  // Changed on the state and not through a command, which shows that get_settings reads the live
  // record. The value 2.5 is exact in a float and so prints without extra digits.
  ASSERT_TRUE(state->set_mic_gain(2.5f));
  EXPECT_EQ(call("get_settings"), quor::settings::encode_compact(state->settings()));
  EXPECT_NE(call("get_settings").find(R"("micGain":2.5)"), std::string::npos);
}

// Checks both sides of the limit: 1023 is refused and 1024 is taken. The refusal has to come
// first, before the file is written and before autostart is switched on.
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

  // The port is stored even when hosting is switched off, and autostart follows the enabled flag.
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
  // Port 70000 is above the 16-bit maximum of 65535 and -1 is below zero; the others lack an
  // argument or pass another JSON type, such as 1 for a boolean.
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
    // The message has to name both the command and the offending argument.
    EXPECT_NE(reply.find(c.command), std::string::npos) << reply;
    EXPECT_NE(reply.find(c.key), std::string::npos) << reply;
  }
  // Decoding comes before the handler's work, so none of the cases has saved anything.
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));
}

TEST_F(SettingsCommands, KeyAndNotificationsAreStoredAndAnnounced) {
  // The spaces around the key are trimmed before it is stored, so the reply and the file both hold
  // abc.
  EXPECT_NE(call("set_klipy_api_key", R"({"key":"  abc  "})").find(R"("klipyApiKey":"abc")"), std::string::npos);
  EXPECT_EQ(on_disk().klipy_api_key, "abc");

  std::string reply = call("set_system_notifications", R"({"enabled":false})");
  EXPECT_FALSE(on_disk().system_notifications);
  auto events = shell->emitted();
  ASSERT_FALSE(events.empty());
  // The event carries the same text as the reply, so other windows get the record that the caller
  // got.
  EXPECT_EQ(events.back(), std::make_pair(std::string("settings-changed"), reply));
}

TEST_F(SettingsCommands, LayoutMovesTheWindowsAfterSavingAndAnnouncing) {
  platform::shell::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell->create_window(main));
  // Shown first, so that the hidden window below is the work of the layout change.
  ASSERT_TRUE(shell->window("main")->show());

  std::string reply = call("set_layout", R"({"layout":"lindove"})");
  EXPECT_NE(reply.find(R"("layout":"lindove")"), std::string::npos) << reply;
  EXPECT_EQ(on_disk().layout, quor::settings::Layout::kLindove);
  EXPECT_EQ(shell->emitted().back(), std::make_pair(std::string("settings-changed"), reply));
  ASSERT_TRUE(shell->recording_window("friends"));
  // The main window is hidden but still exists, which is what lets the other layout show it again.
  EXPECT_FALSE(shell->recording_window("main")->visible);

  reply = call("set_layout", R"({"layout":"corvane"})");
  EXPECT_EQ(on_disk().layout, quor::settings::Layout::kCorvane);
  EXPECT_EQ(shell->emitted().back(), std::make_pair(std::string("settings-changed"), reply));
  // Going back closes the friends window for good, while the main one is shown and given the
  // focus.
  EXPECT_FALSE(shell->window("friends"));
  EXPECT_TRUE(shell->recording_window("main")->visible);
  EXPECT_TRUE(shell->recording_window("main")->focused);

  // Layout names are matched with their case, so the capital letter already fails the decoding of
  // the argument.
  EXPECT_TRUE(call("set_layout", R"({"layout":"Lindove"})").starts_with("rejected: the argument layout of set_layout"));
}

TEST_F(SettingsCommands, OverlayOpensAtItsCornerAndRegistersItsShortcut) {
  // A known monitor at the origin makes the corner positions computable.
  shell->default_monitor = platform::shell::Monitor{.name = "m", .position = {0, 0}, .size = {1920, 1080}};
  std::string reply =
      call("set_overlay", R"({"enabled":true,"mode":"always","corner":"bottomRight","hotkey":"Ctrl+Shift+O"})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), std::nullopt));
  EXPECT_TRUE(on_disk().overlay_enabled);
  EXPECT_EQ(on_disk().overlay_mode, quor::settings::OverlayMode::kAlways);
  auto overlay = shell->recording_window("overlay");
  ASSERT_TRUE(overlay);
  // Monitor size less window size less a margin of 16: x is 1920 - 260 - 16 = 1644 and y is 1080 -
  // 320 - 16 = 744.
  EXPECT_EQ(overlay->position, (platform::shell::PhysicalPosition{1920 - 260 - 16, 1080 - 320 - 16}));
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{"Ctrl+Shift+O"});

  // The open overlay follows a new corner; the new key replaces the old one.
  call("set_overlay", R"({"enabled":true,"mode":"speaking","corner":"topLeft","hotkey":"F9"})");
  // Read through the handle taken before the second call, so the same window was moved and not
  // replaced by a new one.
  EXPECT_EQ(overlay->position, (platform::shell::PhysicalPosition{16, 16}));
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{"F9"});

  // Switched off: the window goes, the key stays to switch it on again.
  reply = call("set_overlay", R"({"enabled":false,"mode":"speaking","corner":"topLeft","hotkey":"F9"})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), std::nullopt));
  EXPECT_FALSE(shell->window("overlay"));
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{"F9"});
}

TEST_F(SettingsCommands, AShortcutTheSystemRefusesComesBackInTheReply) {
  // The text given here is the reason that comes back after the key's name in the reply.
  shell->refuse_shortcuts["F13"] = "taken by another program";
  std::string reply = call("set_overlay", R"({"enabled":false,"mode":"speaking","corner":"topLeft","hotkey":"F13"})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), "F13 could not be registered: taken by another program"));
  // A refused shortcut does not undo the change: the call succeeds and the key stays saved.
  EXPECT_EQ(on_disk().overlay_hotkey, "F13");
}

TEST_F(SettingsCommands, AnOverlayThatCannotBeBuiltFailsAfterSaving) {
  // Makes the build of this window fail, so the command stops between saving and registering
  // shortcuts.
  shell->refuse_window_builds.insert("overlay");
  std::string reply = call("set_overlay", R"({"enabled":true,"mode":"speaking","corner":"topLeft","hotkey":"F9"})");
  EXPECT_TRUE(reply.starts_with("rejected: could not open the overlay: ")) << reply;
  // Saved before the window was attempted, so the setting stays on although the call was rejected.
  EXPECT_TRUE(on_disk().overlay_enabled);
  EXPECT_TRUE(shell->shortcuts().empty());  // the shortcuts are not touched after the failure

  // Unknown names for the mode and the corner fail while the arguments are decoded, with a message
  // that names the argument.
  EXPECT_TRUE(call("set_overlay", R"({"enabled":true,"mode":"loud","corner":"topLeft","hotkey":"F9"})")
                  .starts_with("rejected: the argument mode of set_overlay"));
  EXPECT_TRUE(call("set_overlay", R"({"enabled":true,"mode":"always","corner":"top","hotkey":"F9"})")
                  .starts_with("rejected: the argument corner of set_overlay"));
}

TEST_F(SettingsCommands, PushToTalkNeedsAKeyOnlyToTurnOn) {
  // The push-to-talk command registers the overlay's key along with its own, so the default one
  // turns up in the lists below.
  const std::string overlay_key = Settings{}.overlay_hotkey;
  // The JSON escape gives a space, a tab and a space, which counts as no key at all once trimmed.
  EXPECT_EQ(call("set_push_to_talk", R"({"enabled":true,"hotkey":" \t "})"),
            "rejected: a hotkey is required to enable push-to-talk");
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json"));

  // Switching off accepts an empty key and stores it as empty, leaving only the overlay's
  // shortcut.
  std::string reply = call("set_push_to_talk", R"({"enabled":false,"hotkey":""})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), std::nullopt));
  EXPECT_FALSE(on_disk().push_to_talk);
  EXPECT_EQ(on_disk().push_to_talk_hotkey, "");
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{overlay_key});

  // The key is trimmed to F5 before it is saved and registered.
  reply = call("set_push_to_talk", R"({"enabled":true,"hotkey":" F5 "})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), std::nullopt));
  EXPECT_EQ(on_disk().push_to_talk_hotkey, "F5");
  EXPECT_EQ(shell->shortcuts(), (std::vector<std::string>{overlay_key, "F5"}));

  shell->refuse_shortcuts["Mouse4"] = "the button is grabbed elsewhere";
  reply = call("set_push_to_talk", R"({"enabled":true,"hotkey":"Mouse4"})");
  EXPECT_EQ(reply, hotkey_reply(on_disk(), "Mouse4 could not be registered: the button is grabbed elsewhere"));
  EXPECT_EQ(on_disk().push_to_talk_hotkey, "Mouse4");
  // F5 is gone although Mouse4 could not take its place: the old key is released whether or not
  // the new one is accepted.
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{overlay_key});
}

TEST_F(SettingsCommands, PushToTalkMutesARunningCallOnlyThen) {
  // Adds the comparison result, 0 or 1, for each event, so other events do not disturb the count.
  auto voice_events = [this] {
    int n = 0;
    for (const auto& [event, payload] : shell->emitted()) n += event == "voice-state-changed";
    return n;
  };
  // Without a call there is nothing to mute, so the setting changes and no voice event goes out.
  call("set_push_to_talk", R"({"enabled":true,"hotkey":"F5"})");
  EXPECT_FALSE(state->voice().current().muted);
  EXPECT_EQ(voice_events(), 0);

  state->voice().set_call("ns", {"general"});
  // The same arguments as before, but now with a call running: muting depends on the call and not
  // on the setting having changed.
  call("set_push_to_talk", R"({"enabled":true,"hotkey":"F5"})");
  EXPECT_TRUE(state->voice().current().muted);
  ASSERT_EQ(voice_events(), 1);
  EXPECT_EQ(shell->emitted().back(),
            std::make_pair(std::string("voice-state-changed"),
                           std::string(R"({"namespaceId":"ns","channelId":"general","muted":true})")));

  // Switching off unmutes the running call, announces it with a second event and gives up the F5
  // shortcut.
  call("set_push_to_talk", R"({"enabled":false,"hotkey":"F5"})");
  EXPECT_FALSE(state->voice().current().muted);
  EXPECT_EQ(voice_events(), 2);
  EXPECT_EQ(shell->shortcuts(), std::vector<std::string>{Settings{}.overlay_hotkey});
}

TEST_F(SettingsCommands, WaitingForAMouseButtonReportsThePressedOne) {
  // Sets the overlay key on the state, so the shortcuts expected at the end are two known keys.
  ASSERT_TRUE(state->set_overlay(false, quor::settings::OverlayMode::kSpeaking,
                                 quor::settings::OverlayCorner::kTopLeft, "F9"));
  call("set_push_to_talk", R"({"enabled":true,"hotkey":"F5"})");

  EXPECT_EQ(call("capture_mouse_button", R"({"waiting":true})"), "null");
  // While waiting, the mouse buttons take the place of the usual shortcuts, so F5 and F9 are not
  // registered during that time.
  EXPECT_EQ(shell->shortcuts(), (std::vector<std::string>{"Mouse3", "Mouse4", "Mouse5"}));
  ASSERT_TRUE(shell->press_shortcut("Mouse5", true));
  ASSERT_TRUE(shell->press_shortcut("Mouse5", false));
  auto events = shell->emitted();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::string("mouse-button-captured"), std::string(R"({"button":"Mouse5"})")));

  EXPECT_EQ(call("capture_mouse_button", R"({"waiting":false})"), "null");
  // Ending the wait puts the usual shortcuts back, and the unchanged event count shows that this
  // announces nothing.
  EXPECT_EQ(shell->shortcuts(), (std::vector<std::string>{"F5", "F9"}));
  EXPECT_EQ(shell->emitted().size(), events.size());
  EXPECT_EQ(on_disk().push_to_talk_hotkey, "F5");  // waiting saved nothing
}

TEST_F(SettingsCommands, AFailedSaveIsTheAnswerAndKeepsTheChangeInMemory) {
  // A directory under the file's name blocks the save without relying on file permissions.
  fs::create_directory(dir.path() / "settings.json");  // nothing can be written in its place
  std::string reply = call("set_klipy_api_key", R"({"key":"k"})");
  EXPECT_TRUE(reply.starts_with("rejected: ")) << reply;
  // The change is made in memory before the save and is not rolled back when the save fails.
  EXPECT_EQ(state->settings().klipy_api_key, "k");
}

TEST_F(SettingsCommands, TheSettingsReplyCarriesTheShortcutFailure) {
  Settings s;
  std::string compact = quor::settings::encode_compact(s);
  // The settings are embedded as a JSON object and not as a string, and a missing error is written
  // as null instead of being left out.
  EXPECT_EQ(hotkey_reply(s, std::nullopt), R"({"settings":)" + compact + R"(,"hotkeyError":null})");
  // Quotes inside the error have to be escaped, or the reply would not be valid JSON.
  EXPECT_EQ(hotkey_reply(s, "F13 could not be registered: \"taken\""),
            R"({"settings":)" + compact + R"(,"hotkeyError":"F13 could not be registered: \"taken\""})");
}

// The relay setting against a running node and a relay on loopback.
class RelaySwitching : public testing::NodeCommandTest {
 protected:
  // The relays the endpoint uses at the moment, which can differ from the saved text because URLs
  // are normalised.
  std::vector<std::string> relays() const { return node_.endpoint().relays(); }
  // Whether the relay at `url` came to be connected within a generous time.
  bool connects(const std::string& url) {
    // Checks about every 20 ms for at most 20 seconds. A steady clock keeps the limit free of
    // changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& relay : node_.endpoint().home_relays())
        if (relay.url == url && relay.connected) return true;
      rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(20)));
    }
    return false;
  }
};

TEST_F(RelaySwitching, TheUsersRelayReplacesTheVpsRelaysUntilItIsCleared) {
  auto relay = quor::testing::start_plain_relay(rt.executor());
  const std::string vps = "https://vps.example:4443/";
  // Gives the endpoint a server's relay first, so there is something for the user's relay to
  // replace.
  node_.set_vps_relay("server-1", vps, std::nullopt);
  ASSERT_EQ(relays(), std::vector<std::string>{vps});

  std::string reply = call("set_relay_url", R"({"url":"  )" + relay->url + R"(  "})");
  EXPECT_EQ(reply, quor::settings::encode_compact(Settings::load(dir.path())));
  // The file keeps the trimmed text as typed, while the endpoint uses the normalised form with a
  // trailing slash.
  EXPECT_EQ(Settings::load(dir.path()).relay_url, relay->url);
  const std::string own = relay->url + "/";
  EXPECT_EQ(relays(), std::vector<std::string>{own});
  EXPECT_TRUE(connects(own));
  {
    // The record is guarded by this mutex. The block ends the lock before the next calls on the
    // node.
    std::lock_guard lock(node_.relays()->mutex);
    EXPECT_EQ(node_.relays()->record.custom, own);
  }
  // A server's relay arriving meanwhile is only remembered.
  node_.set_vps_relay("server-2", "https://other.example/", std::nullopt);
  EXPECT_EQ(relays(), std::vector<std::string>{own});

  // An address that does not read changes nothing.
  reply = call("set_relay_url", R"({"url":"ftp://relay.example"})");
  EXPECT_EQ(reply, "rejected: a relay URL has to start with https:// or http://");
  EXPECT_EQ(Settings::load(dir.path()).relay_url, relay->url);
  EXPECT_EQ(relays(), std::vector<std::string>{own});

  // Cleared: the servers' relays come back and the user's goes.
  call("set_relay_url", R"({"url":" "})");
  EXPECT_EQ(Settings::load(dir.path()).relay_url, "");
  auto now = relays();
  // Sorted because the order of the relays is not fixed. The expected list is in alphabetical
  // order.
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"https://other.example/", vps}));
  std::lock_guard lock(node_.relays()->mutex);
  EXPECT_FALSE(node_.relays()->record.custom);
}

TEST_F(RelaySwitching, ANewRelayReplacesThePreviousOne) {
  // Only the endpoint's list is checked here, so nothing has to listen at this address.
  call("set_relay_url", R"({"url":"http://127.0.0.1:9"})");
  EXPECT_EQ(relays(), std::vector<std::string>{"http://127.0.0.1:9/"});
  call("set_relay_url", R"({"url":"https://relay.example:443"})");
  // Port 443 is the default for https and disappears in the normalised URL, while the saved text
  // below keeps it.
  EXPECT_EQ(relays(), std::vector<std::string>{"https://relay.example/"});
  EXPECT_EQ(Settings::load(dir.path()).relay_url, "https://relay.example:443");
}

TEST(SettingsWithoutState, CommandsWaitForStartUp) {
  // No state is put into this shell, which is what the command meets before start-up has finished.
  auto shell = std::make_shared<platform::shell::RecordingShell>();
  auto answer = testing::await_answer(*shell, {.command = "get_settings"});
  // An answer has to arrive, and it has to be the error: a command called too early is refused,
  // not left hanging.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().message(), "the application is still starting");
}

}  // namespace
}  // namespace quor::commands::settings
