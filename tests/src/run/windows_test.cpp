/*
 * Checks how windows are labelled, described, placed, opened and reused. The tests of labels,
 * corners and options need no shell and simply compare returned values. The others build a Harness
 * whose shell records windows and emitted events, which lets a test read visibility, focus and
 * position, advance the clock by hand or make a chosen window refuse to build. Opening a window
 * that already exists reuses it, so several tests open twice and check what the second call
 * changed.
 */
#include "src/commands/windows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"

namespace quor::commands::windows {
namespace {

using platform::shell::Monitor;
using platform::shell::PhysicalPosition;
using run::testing::Harness;

TEST(Windows, ChannelWindowLabel) {
  EXPECT_EQ(channel_window_label("ab12", "general"), "channel-ab12-general");
  EXPECT_EQ(channel_window_label("AB12", "a_b-c"), "channel-AB12-a_b-c");
  // 128 characters is the longest channel accepted; the loop below refuses 129.
  EXPECT_TRUE(channel_window_label("ab", std::string(128, 'x')));
  // The namespace must be non-empty and hexadecimal, so the z and the "std-" prefix fail. The
  // channel must be non-empty and refuses spaces, dots and non-ASCII bytes, while "_" and "-" pass
  // above.
  for (auto [ns, ch] : std::vector<std::pair<std::string, std::string>>{
           {"abz", "general"}, {"", "general"}, {"std-0123", "general"}, {"ab", ""},
           {"ab", std::string(129, 'x')}, {"ab", "two words"}, {"ab", "a.b"}, {"ab", "caf\xc3\xa9"}})
    EXPECT_FALSE(channel_window_label(ns, ch)) << ns << " / " << ch;
}

TEST(Windows, OverlayCorners) {
  // At scale 2 the margin is 32 pixels, 16 logical ones. The right edge gives 2560 - 32 - 520 =
  // 2008 and the bottom edge 1440 - 32 - 640 = 768, so the overlay counts as 260 by 320 logical
  // pixels.
  Monitor hidpi{"m", {0, 0}, {2560, 1440}, 2.0};
  using settings::OverlayCorner;
  struct Case {
    OverlayCorner corner;
    PhysicalPosition want;
  } cases[] = {{OverlayCorner::kTopLeft, {32, 32}},
               {OverlayCorner::kTopRight, {2008, 32}},
               {OverlayCorner::kBottomLeft, {32, 768}},
               {OverlayCorner::kBottomRight, {2008, 768}}};
  for (const auto& c : cases) EXPECT_EQ(overlay_position(hidpi, c.corner), c.want) << static_cast<int>(c.corner);
  Monitor second{"m", {1920, 0}, {1920, 1080}, 1.0};
  // The monitor's own origin is added: 1920 + 1920 - 16 - 260 = 3564, and 1080 - 16 - 320 = 744.
  EXPECT_EQ(overlay_position(second, OverlayCorner::kBottomRight), (PhysicalPosition{3564, 744}));
  Monitor broken{"m", {10, 20}, {100, 100}, std::nan("")};
  // A scale that is not a number, on a monitor smaller than the overlay, still yields a usable
  // position: the monitor's origin.
  EXPECT_EQ(overlay_position(broken, OverlayCorner::kTopLeft), (PhysicalPosition{10, 20}));
}

TEST(Windows, WindowFamily) {
  auto friends = friends_window_options();
  EXPECT_EQ(friends.url, "index.html?window=friends");
  EXPECT_EQ(friends.title, "Friends");
  EXPECT_EQ(friends.inner_size, (platform::shell::LogicalSize{370, 780}));
  EXPECT_EQ(friends.max_size, (platform::shell::LogicalSize{520, 8192}));
  // Built hidden; the reveal is a later step, timed in the next test.
  EXPECT_FALSE(friends.visible);
  auto lens = scan_lens_options();
  EXPECT_EQ(lens.inner_size, (platform::shell::LogicalSize{320, 320}));
  EXPECT_TRUE(lens.transparent && lens.always_on_top);
  auto overlay = overlay_window_options();
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top);
  EXPECT_FALSE(overlay.resizable || overlay.focus || overlay.shadow || overlay.decorations);
  EXPECT_EQ(channel_window_options("ab", "c", true).url, "index.html?window=channel&server=ab&channel=c&join=1");
  EXPECT_EQ(chat_window_options("AB").url, "index.html?window=chat&account=AB");
}

TEST(Windows, FriendsWindowIsRevealedAfterTwoSecondsAndBroughtForwardLater) {
  Harness h;
  ASSERT_TRUE(open_friends_window(*h.shell));
  auto friends = h.shell->recording_window("friends");
  ASSERT_TRUE(friends);
  EXPECT_FALSE(friends->visible);
  // 1999 ms and then 1 ms pin the reveal to exactly two seconds on the shell's own clock, with no
  // real waiting.
  h.shell->advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(friends->visible);
  h.shell->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(friends->visible);
  friends->minimized = true;
  ASSERT_TRUE(open_friends_window(*h.shell));
  EXPECT_FALSE(friends->minimized);
  EXPECT_TRUE(friends->focused);
  // The second open restored and focused the existing window instead of building another.
  EXPECT_EQ(h.shell->windows().size(), 1u);
  // Closed before its reveal: the late show finds nothing.
  ASSERT_TRUE(close_friends_window(*h.shell));
  h.shell->drain();
  EXPECT_FALSE(h.shell->window("friends"));
  ASSERT_TRUE(close_friends_window(*h.shell));  // not open: still fine
}

TEST(Windows, OverlayIgnoresTheMouseAndStaysPut) {
  Harness h;
  auto state = h.register_state();
  // Set before opening, because the position is worked out from the monitor at that moment.
  h.shell->default_monitor = Monitor{"m", {0, 0}, {2560, 1440}, 2.0};
  ASSERT_TRUE(open_overlay_window(*h.shell));
  auto overlay = h.shell->recording_window("overlay");
  EXPECT_TRUE(overlay->ignores_cursor);
  EXPECT_EQ(overlay->position, (PhysicalPosition{32, 32}));  // topLeft by default
  ASSERT_TRUE(state->set_overlay(true, settings::OverlayMode::kSpeaking, settings::OverlayCorner::kBottomRight,
                                 "CommandOrControl+Shift+V"));
  (void)overlay->hide();
  ASSERT_TRUE(open_overlay_window(*h.shell));
  EXPECT_TRUE(overlay->visible);
  // Reopening shows the overlay but leaves it where it was, even though the stored corner is now
  // bottom right. Only place_overlay applies the new corner.
  EXPECT_EQ(overlay->position, (PhysicalPosition{32, 32}));
  place_overlay(*h.shell);
  EXPECT_EQ(overlay->position, (PhysicalPosition{2008, 768}));
  ASSERT_TRUE(close_overlay_window(*h.shell));
}

TEST(Windows, ChatAndChannelWindows) {
  Harness h;
  EXPECT_EQ(open_chat_window(*h.shell, "").error().message(), "that is not an account");
  EXPECT_EQ(open_chat_window(*h.shell, "ab-12").error().message(), "that is not an account");
  ASSERT_TRUE(open_chat_window(*h.shell, "ABC123"));
  ASSERT_TRUE(open_chat_window(*h.shell, "abc123"));
  // Accounts that differ only in case get separate windows, since the account is not folded to one
  // case.
  EXPECT_EQ(h.shell->windows().size(), 2u);

  EXPECT_EQ(open_channel_window(*h.shell, "std-00", "general", false).error().message(), "that is not a channel");
  ASSERT_TRUE(open_channel_window(*h.shell, "ab12", "general", true));
  EXPECT_TRUE(h.shell->emitted().empty());  // a new window joins through its address
  ASSERT_TRUE(open_channel_window(*h.shell, "ab12", "general", false));
  EXPECT_TRUE(h.shell->emitted().empty());
  // The window is already open, so a join can no longer travel in its address and goes out as an
  // event instead. With join false, as just above, nothing is sent.
  ASSERT_TRUE(open_channel_window(*h.shell, "ab12", "general", true));
  ASSERT_EQ(h.shell->emitted().size(), 1u);
  EXPECT_EQ(h.shell->emitted()[0], (std::pair<std::string, std::string>{
                                       "join-room", "{\"namespaceId\":\"ab12\",\"channelId\":\"general\"}"}));

  // Makes the shell fail this one label, to check that the caller gets the shell's reason behind a
  // prefix naming the window.
  h.shell->refuse_window_builds.insert("scan-lens");
  EXPECT_EQ(open_scan_lens(*h.shell).error().message(),
            "could not open the lens: the window system refused the window");
}

TEST(Windows, ShowServers) {
  Harness h;
  EXPECT_EQ(show_servers(*h.shell, std::nullopt).error().message(), "the main window is not there");
  ASSERT_TRUE(h.shell->create_window({.label = "main", .visible = false}));
  // Without a server the main window is only shown. With one, an event follows whose payload is
  // the name as a quoted JSON string.
  ASSERT_TRUE(show_servers(*h.shell, std::nullopt));
  EXPECT_TRUE(h.shell->recording_window("main")->visible);
  EXPECT_TRUE(h.shell->emitted().empty());
  ASSERT_TRUE(show_servers(*h.shell, "anything"));
  EXPECT_EQ(h.shell->emitted().back(), (std::pair<std::string, std::string>{"show-server", "\"anything\""}));
  // Friends first: the friends window, whose failure is the answer.
  ASSERT_TRUE(h.register_state()->set_layout(settings::Layout::kLindove));
  // The main window still exists here, so the error can only come from the friends window.
  h.shell->refuse_window_builds.insert("friends");
  EXPECT_EQ(show_servers(*h.shell, "x").error().message(),
            "could not open the friends window: the window system refused the window");
}

TEST(Windows, AnyWindowFocused) {
  Harness h;
  EXPECT_FALSE(any_window_focused(*h.shell));
  // A window created hidden does not take focus, so existing is not enough to count as focused.
  ASSERT_TRUE(h.shell->create_window({.label = "a", .visible = false}));
  EXPECT_FALSE(any_window_focused(*h.shell));
  ASSERT_TRUE(h.shell->create_window({.label = "b"}));
  EXPECT_TRUE(any_window_focused(*h.shell));
}

}  // namespace
}  // namespace quor::commands::windows
