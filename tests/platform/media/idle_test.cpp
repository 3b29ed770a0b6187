// The desktop's idle time read from a private X server: it grows while nobody
// touches the keyboard or pointer and starts again at input.
#include "platform/media/idle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/support/shell/display.h"

namespace quor::platform::media {
namespace {

TEST(Idle, NoServerAnswersNoFigure) {
  EXPECT_EQ(idle_milliseconds(":59999"), std::nullopt);
  EXPECT_EQ(system_idle_seconds(":59999"), std::nullopt);
}

TEST(Idle, InputStartsTheCountAgain) {
  std::string why;
  auto session = testing::shell::DisplaySession::start(&why);
  if (!session) GTEST_SKIP() << "no X server here: " << why;
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);

  // The count runs from the server's start: wait until it has visibly grown.
  std::optional<std::uint64_t> before;
  for (int i = 0; i < 100000; ++i) {
    before = idle_milliseconds();
    ASSERT_TRUE(before);
    if (*before >= 50) break;
  }
  ASSERT_GE(*before, 50u);
  EXPECT_EQ(system_idle_seconds(), *idle_milliseconds() / 1000);

  Display* dpy = XOpenDisplay(display);
  ASSERT_NE(dpy, nullptr);
  const auto input = std::chrono::steady_clock::now();
  XTestFakeMotionEvent(dpy, -1, 10, 10, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  const auto after = idle_milliseconds();
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - input);
  ASSERT_TRUE(after);
  // Counted from the input, however slow the machine: without it the count
  // would be at least `before` more.
  EXPECT_LE(*after, static_cast<std::uint64_t>(since.count()) + 5) << "before " << *before;
}

}  // namespace
}  // namespace quor::platform::media
