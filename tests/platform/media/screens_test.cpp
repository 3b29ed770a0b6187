// The desktop's screens read from a private X server, and the QR reader on
// grey pictures.
#include "platform/media/screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/media/qr_reader.h"
#include "tests/support/media/draw_on_screen.h"
#include "tests/support/media/qr_codes.h"
#include "tests/support/shell/display.h"

namespace quor::platform::media {
namespace {

namespace codes = quor::testing::media;

// The screens object is made even when no server answers; the failure shows in the result of each
// call on it.
TEST(Screens, NoServerIsAnError) {
  const auto screens = x11_screens(":59999");
  EXPECT_FALSE(screens->list());
  EXPECT_FALSE(screens->capture({0, 0, 10, 10}));
}

TEST(Screens, CaptureShowsWhatIsOnTheScreen) {
  std::string why;
  auto session = quor::testing::shell::DisplaySession::start(&why);
  if (!session) GTEST_SKIP() << "no X server here: " << why;
  const auto screens = x11_screens();
  auto listed = screens->list();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_FALSE(listed->empty());
  EXPECT_EQ((*listed)[0].x, 0);
  // Wide enough for the 8-pixel picture drawn from column 20 below.
  EXPECT_GE((*listed)[0].width, 200u);

  // A black square with a white one inside, at (20, 30).
  std::vector<std::uint8_t> picture(8 * 8, 0);
  // White fills rows and columns 2 to 5, leaving a black border two pixels wide, so a capture
  // shifted by even one pixel does not match.
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) picture[y * 8 + x] = 255;
  ASSERT_TRUE(codes::draw_on_screen(picture, 8, 20, 30));
  auto captured = screens->capture({20, 30, 8, 8});
  ASSERT_TRUE(captured) << captured.error().message();
  // Four bytes a pixel, 256 in all; the loop below indexes by this size, so a mismatch must end
  // the test here.
  ASSERT_EQ(captured->pixels.size(), 8u * 8 * 4);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // A grey value repeats in all three colour bytes: pixel 18, at (2, 2), has 255 in bytes 72 to
    // 74 and its fourth byte at 75.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(captured->pixels[i * 4 + c], picture[i]) << "pixel " << i;
    EXPECT_EQ(captured->pixels[i * 4 + 3], 255);
  }
}

TEST(QrReader, FindsEveryCodeAndSkipsPicturesWithout) {
  constexpr std::uint32_t kScale = 3, kWidth = 200, kHeight = 100;
  std::vector<std::uint8_t> grey(kWidth * kHeight, 255);
  codes::paint(grey, kWidth, codes::kFirst, 5, 5, kScale);
  codes::paint(grey, kWidth, codes::kSecond, 105, 5, kScale);
  auto found = read_qr_codes(kWidth, kHeight, grey);
  std::vector<std::string> texts;
  // A code that was found but not decoded has no value; the placeholder makes it fail the
  // comparison below.
  for (const auto& f : found) texts.push_back(f.value_or("<not decoded>"));
  // Sorted so that the order in which the reader finds the codes does not matter.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"quor:id/first", "second code"}));

  EXPECT_TRUE(read_qr_codes(kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight, 255)).empty());
  // A buffer that is not width × height bytes is not read at all.
  EXPECT_TRUE(read_qr_codes(kWidth, kHeight + 1, grey).empty());
}

}  // namespace
}  // namespace quor::platform::media
