/*
 * Tests how the overlay and push-to-talk keys in the settings become system shortcuts and what
 * pressing them does. The Harness supplies a recording shell and a settings folder;
 * register_state() comes before apply(), which reads the settings through the shell and registers
 * the keys. Presses are then played through the shell, and drain() runs before the outcome is
 * checked.
 */
#include "src/hotkey.h"

#include <gtest/gtest.h>

#include "src/p2p/voice/voice.h"
#include "tests/src/run/harness.h"

namespace quor::hotkey {
namespace {

using run::testing::Harness;
using V = std::vector<std::string>;

settings::Settings with_keys(std::string overlay, bool push_to_talk, std::string talk) {
  settings::Settings s;
  s.overlay_hotkey = std::move(overlay);
  s.push_to_talk = push_to_talk;
  s.push_to_talk_hotkey = std::move(talk);
  return s;
}

TEST(Hotkey, ApplyRegistersWhatTheSettingsName) {
  struct Case {
    const char* name;
    settings::Settings settings;
    V registered;
    // Empty means that apply() had nothing to report, which includes having no key to register.
    std::optional<std::string> failure;
  } cases[] = {
      {"defaults", {}, {"CommandOrControl+Shift+V"}, {}},
      {"blank overlay key", with_keys("   ", false, ""), {}, {}},
      {"trimmed keys", with_keys(" Alt+O ", true, " F8 "), {"Alt+O", "F8"}, {}},
      {"push to talk off", with_keys("", false, "F8"), {}, {}},
      {"push to talk without a key", with_keys("", true, ""), {}, {}},
      // Mouse buttons are grabbed on this system like keys.
      {"mouse button", with_keys("", true, "Mouse4"), {"Mouse4"}, {}},
  };
  for (auto& c : cases) {
    Harness h(c.settings);
    h.register_state();
    EXPECT_EQ(apply(*h.shell), c.failure) << c.name;
    EXPECT_EQ(h.shell->shortcuts(), c.registered) << c.name;
  }
}

TEST(Hotkey, OnlyTheFirstFailureIsReportedAndTheRestStillRegisters) {
  Harness h(with_keys("Alt+O", true, "F8"));
  h.register_state();
  h.shell->refuse_shortcuts["Alt+O"] = "taken by another program";
  h.shell->refuse_shortcuts["F8"] = "unknown key";
  // Both keys are refused here, yet only the overlay key's message comes back, since it is tried
  // first.
  EXPECT_EQ(apply(*h.shell), "Alt+O could not be registered: taken by another program");
  h.shell->refuse_shortcuts.erase("Alt+O");
  EXPECT_EQ(apply(*h.shell), "F8 could not be registered: unknown key");
  // A refused talk key does not undo the overlay key registered before it.
  EXPECT_EQ(h.shell->shortcuts(), V{"Alt+O"});
}

TEST(Hotkey, ApplyReplacesEarlierRegistrations) {
  Harness h(with_keys("Alt+O", true, "F8"));
  auto state = h.register_state();
  ASSERT_FALSE(apply(*h.shell));
  ASSERT_TRUE(state->set_push_to_talk(false, "F8"));
  ASSERT_FALSE(apply(*h.shell));
  // The second apply() must drop F8 from the first one; merely adding keys would leave both
  // listed.
  EXPECT_EQ(h.shell->shortcuts(), V{"Alt+O"});
}

TEST(Hotkey, TheOverlayKeyTogglesOnPressOnly) {
  Harness h(with_keys("Alt+O", false, ""));
  auto state = h.register_state();
  ASSERT_FALSE(apply(*h.shell));
  // The second argument tells a press from a release. A release must still be a registered event,
  // yet change nothing, or one keystroke would toggle twice.
  ASSERT_TRUE(h.shell->press_shortcut("Alt+O", false));
  h.shell->drain();
  EXPECT_FALSE(state->settings().overlay_enabled);
  EXPECT_FALSE(h.shell->window("overlay"));

  ASSERT_TRUE(h.shell->press_shortcut("Alt+O", true));
  h.shell->drain();
  EXPECT_TRUE(state->settings().overlay_enabled);
  // Loading from disk again shows that the toggle reached the settings file and not just the state
  // in memory.
  EXPECT_TRUE(settings::Settings::load(h.dir).overlay_enabled);  // saved
  EXPECT_TRUE(h.shell->window("overlay"));
  auto emitted = h.shell->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().first, "settings-changed");
  EXPECT_NE(emitted.back().second.find("\"overlayEnabled\":true"), std::string::npos);

  ASSERT_TRUE(h.shell->press_shortcut("Alt+O", true));
  h.shell->drain();
  EXPECT_FALSE(state->settings().overlay_enabled);
  EXPECT_FALSE(h.shell->window("overlay"));
}

TEST(Hotkey, PushToTalkOpensTheMicrophoneWhileHeldInACall) {
  Harness h(with_keys("", true, "F8"));
  auto state = h.register_state();
  ASSERT_FALSE(apply(*h.shell));
  // Starting muted makes an opened microphone visible as a change.
  state->voice().set_muted(true);

  // Outside a call nothing changes.
  h.shell->press_shortcut("F8", true);
  h.shell->drain();
  EXPECT_TRUE(state->voice().current().muted);
  EXPECT_TRUE(h.shell->emitted().empty());

  // From here on the state is in a call, so the same press that did nothing above now unmutes, and
  // the release mutes again.
  state->voice().set_call("ns", {"channel"});
  h.shell->press_shortcut("F8", true);
  h.shell->drain();
  EXPECT_FALSE(state->voice().current().muted);
  ASSERT_FALSE(h.shell->emitted().empty());
  EXPECT_EQ(h.shell->emitted().back().first, "voice-state-changed");
  h.shell->press_shortcut("F8", false);
  h.shell->drain();
  EXPECT_TRUE(state->voice().current().muted);

  // Switched off since the keys were applied: the key does nothing.
  ASSERT_TRUE(state->set_push_to_talk(false, "F8"));
  // The handler must look at the current setting when the key is pressed, because apply() has not
  // run since the change.
  h.shell->press_shortcut("F8", true);
  h.shell->drain();
  EXPECT_TRUE(state->voice().current().muted);
}

}  // namespace
}  // namespace quor::hotkey
