/*
 * Checks the tray from two sides. The first tests call the builders for the menu, tooltip and
 * picture directly, with the state unregistered or set by hand, and compare what comes back. The
 * TrayEvents tests run setup first, then fire the callbacks held in the recorded tray's options
 * and read the effects from those options, the state, the windows and the emitted events. Menu
 * callbacks are followed by drain before their effects are checked.
 */
#include "src/p2p/voice/voice.h"
#include "src/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.h"

namespace quor::run {
namespace {

using core::schema::MemberStatus;
using platform::shell::MenuItem;
using testing::Harness;

// Flattens a menu to its ids, with "-" for a separator, so that one comparison covers which rows
// exist, their order and their grouping.
std::vector<std::string> ids(const platform::shell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) out.push_back(item.kind == MenuItem::Kind::kSeparator ? "-" : item.id);
  return out;
}

TEST(TrayMenu, BeforeTheStateIsRegistered) {
  Harness h;
  auto menu = build_tray_menu(*h.shell);
  // With no state registered there are no friends or voice rows, and online counts as the current
  // status.
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"status-online", "status-away", "status-busy", "-", "quit"}));
  EXPECT_TRUE(menu[0].checked);
  EXPECT_FALSE(menu[1].checked);
  EXPECT_EQ(menu.back().text, "Exit Quor");
  EXPECT_EQ(tray_tooltip(*h.shell), "Quor");
}

TEST(TrayMenu, RowsFollowLayoutVoiceAndStatus) {
  Harness h;
  h.settings.layout = settings::Layout::kLindove;
  auto state = h.register_state();
  state->set_chosen_status(MemberStatus::kBusy);
  state->set_voice_label(std::pair<std::string, std::string>{"Home", "General"});
  state->voice().set_muted(true);
  auto menu = build_tray_menu(*h.shell);
  // The friends row adds two entries, itself and a separator, so the voice rows start at index 6
  // here. In the default layout they start at 4.
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"status-online", "status-away", "status-busy", "-", "friends", "-",
                                                 "voice-label", "voice-mute", "voice-leave", "-", "quit"}));
  EXPECT_TRUE(menu[2].checked);
  EXPECT_EQ(menu[6].text, "Home \u00b7 General");
  EXPECT_FALSE(menu[6].enabled);
  EXPECT_TRUE(menu[7].checked);
  EXPECT_EQ(menu[7].text, "Mute microphone");
  EXPECT_EQ(menu[8].text, "Leave voice channel");
  EXPECT_EQ(tray_tooltip(*h.shell), "Quor \u2014 Home \u00b7 General");
  // Idle turns online into away.
  state->set_chosen_status(MemberStatus::kOnline);
  state->set_idle(true);
  // The menu is built again because the earlier value is a snapshot taken before the status
  // changed.
  EXPECT_TRUE(build_tray_menu(*h.shell)[1].checked);
}

// Green and blue stay at 77 and 99 throughout, so only red, alpha and the floor move the result.
// Red 0 and red 128 both land on the floor: 0.45 * 255 = 114.75, which rounds to 115, and 0.18 *
// 255 = 45.9 gives 46. Red 200 lies above it: alpha 100 becomes 76, where the floor alone would
// give 45.
TEST(TrayIcon, OpacityCarriesBrightness) {
  struct Case {
    std::uint8_t red, alpha;
    double floor;
    std::uint8_t want;
  } cases[] = {
      {255, 255, 0.45, 255}, {128, 255, 0.45, 115}, {0, 255, 0.45, 115},  {128, 255, 0.18, 46},
      {200, 100, 0.45, 76},  {0, 0, 0.45, 0},       {255, 1, 0.18, 1},
  };
  for (const auto& c : cases) {
    platform::shell::RgbaImage img{1, 1, {c.red, 77, 99, c.alpha}};
    auto out = tint_tray_icon(img, c.floor);
    EXPECT_EQ(out.pixels[3], c.want) << int(c.red) << "/" << int(c.alpha) << "@" << c.floor;
    if (c.alpha) {
      EXPECT_EQ(out.pixels[0] + out.pixels[1] + out.pixels[2], 0);
    } else {
      EXPECT_EQ(out.pixels[0], c.red);  // transparent pixels stay as they are
    }
  }
}

TEST(TrayIcon, EmbeddedPictureIsFainterWhileAway) {
  Harness h;
  auto online = tray_icon_image(*h.shell);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->width, 64);
  EXPECT_EQ(online->height, 64);
  h.register_state()->set_chosen_status(MemberStatus::kAway);
  auto away = tray_icon_image(*h.shell);
  long sum_online = 0, sum_away = 0;
  // Alpha is the fourth byte of each RGBA pixel, hence the start at 3 and the step of 4. The sum
  // is at most 64 * 64 * 255 = 1044480, which fits a long.
  for (std::size_t i = 3; i < online->pixels.size(); i += 4) {
    sum_online += online->pixels[i];
    sum_away += away->pixels[i];
  }
  EXPECT_LT(sum_away, sum_online);
}

TEST(TrayEvents, StatusEntryChangesStatusEventAndIcon) {
  Harness h;
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  auto tray = h.shell->recording_tray("main");
  // A copy, so the old pixels are still there to compare once the tray has its new icon.
  auto before = tray->options().icon;
  tray->options().on_menu_event("status-away");
  h.shell->drain();
  EXPECT_EQ(h.state->status(), MemberStatus::kAway);
  auto events = h.shell->emitted();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"status-changed", "{\"status\":\"away\"}"}));
  EXPECT_TRUE(tray->options().menu[1].checked);
  EXPECT_FALSE(tray->options().menu[0].checked);
  EXPECT_NE(tray->options().icon.pixels, before.pixels);
}

TEST(TrayEvents, MuteTwiceAndLeave) {
  Harness h;
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.state->set_voice_label(std::pair<std::string, std::string>{"Home", "Lobby"});
  auto tray = h.shell->recording_tray("main");
  tray->options().on_menu_event("voice-mute");
  h.shell->drain();
  EXPECT_TRUE(h.state->voice().current().muted);
  EXPECT_EQ(h.shell->emitted().back().first, "voice-state-changed");
  // Both ids are null although a label was set: the label and the joined channel are separate
  // pieces of state.
  EXPECT_EQ(h.shell->emitted().back().second, "{\"namespaceId\":null,\"channelId\":null,\"muted\":true}");
  EXPECT_EQ(tray->options().menu[5].id, "voice-mute");
  EXPECT_TRUE(tray->options().menu[5].checked);
  tray->options().on_menu_event("voice-mute");
  h.shell->drain();
  EXPECT_FALSE(h.state->voice().current().muted);
  // The mute events carry the same name as the leave event, so the last name alone would not prove
  // that leaving sent anything. The count does.
  const auto before_leave = h.shell->emitted().size();
  tray->options().on_menu_event("voice-leave");
  // The page's own leave runs as a task: the label goes and the windows hear.
  for (int i = 0; i < 500 && tray->options().tooltip != "Quor"; ++i) {
    h.shell->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  h.shell->drain();
  EXPECT_EQ(tray->options().tooltip, "Quor");
  EXPECT_FALSE(h.state->voice_label());
  ASSERT_GT(h.shell->emitted().size(), before_leave);
  EXPECT_EQ(h.shell->emitted().back().first, "voice-state-changed");
  EXPECT_EQ(ids(tray->options().menu),
            (std::vector<std::string>{"status-online", "status-away", "status-busy", "-", "quit"}));
  tray->options().on_menu_event("voice-label");  // disabled: sends nothing, does nothing
  h.shell->drain();
}

TEST(TrayEvents, LeftClickReleaseShowsThePrimaryWindow) {
  Harness h;
  ASSERT_TRUE(setup(*h.shell, h.services));
  auto main = h.shell->recording_window("main");
  (void)main->hide();
  auto tray = h.shell->recording_tray("main");
  using platform::shell::TrayIconEvent;
  // Neither a left press nor a right release may show the window. Only the left release further
  // down does.
  tray->options().on_icon_event({TrayIconEvent::Kind::kClick, platform::shell::MouseButton::kLeft,
                                 platform::shell::ButtonState::kPressed});
  tray->options().on_icon_event({TrayIconEvent::Kind::kClick, platform::shell::MouseButton::kRight,
                                 platform::shell::ButtonState::kReleased});
  EXPECT_FALSE(main->visible);
  tray->options().on_icon_event({TrayIconEvent::Kind::kClick, platform::shell::MouseButton::kLeft,
                                 platform::shell::ButtonState::kReleased});
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

TEST(TrayEvents, FriendsEntryOpensTheFriendsWindow) {
  settings::Settings s;
  s.layout = settings::Layout::kLindove;
  Harness h(s, {"quor", "--minimized"});
  ASSERT_TRUE(setup(*h.shell, h.services));
  h.shell->drain();
  // Proves that this start leaves the friends window closed, so the window found at the end came
  // from the menu entry.
  EXPECT_FALSE(h.shell->window("friends"));
  h.shell->recording_tray("main")->options().on_menu_event("friends");
  h.shell->drain();
  EXPECT_TRUE(h.shell->window("friends"));
}

}  // namespace
}  // namespace quor::run
