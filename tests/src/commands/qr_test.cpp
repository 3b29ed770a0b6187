// Reading QR codes: camera frames through the page's raw-body call, the
// choice and cut-out of the screen under the lens on a desktop of the test's
// own, and the real screen of a private X server.
#include "src/commands/qr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/src/commands/call.h"
#include "tests/support/media/draw_on_screen.h"
#include "tests/support/media/qr_codes.h"
#include "tests/support/shell/display.h"

namespace quor::commands::qr {
namespace {

using platform::media::RgbaImage;
using platform::media::Screen;
namespace codes = quor::testing::media;

constexpr std::uint32_t kScale = 3;
constexpr std::uint32_t kSide = codes::painted_size(kScale);

// A white grey canvas with each code painted at its place.
std::vector<std::uint8_t> canvas(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::pair<const codes::QrCode*, std::pair<std::uint32_t, std::uint32_t>>>& placed) {
  std::vector<std::uint8_t> grey(std::size_t{width} * height, 255);
  for (const auto& [code, at] : placed) codes::paint(grey, width, *code, at.first, at.second, kScale);
  return grey;
}

RgbaImage colour(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& grey) {
  RgbaImage out{width, height, {}};
  for (const std::uint8_t g : grey) out.pixels.insert(out.pixels.end(), {g, g, g, 255});
  return out;
}

// A desktop of two screens side by side: the left one (at -400, 0) with the
// first code at its left edge and the second code further right; the right
// one (at 0, 0) with the spaced code alone.
class TwoScreens final : public platform::media::Screens {
 public:
  Result<std::vector<Screen>> list() override {
    if (!list_error.empty()) return fail(list_error);
    return std::vector<Screen>{kLeft, kRight};
  }
  Result<RgbaImage> capture(const Screen& s) override {
    if (!capture_error.empty()) return fail(capture_error);
    if (s == kLeft)
      return colour(400, 300, canvas(400, 300, {{&codes::kFirst, {0, 10}}, {&codes::kSecond, {250, 150}}}));
    return colour(300, 300, canvas(300, 300, {{&codes::kSpaced, {150, 150}}}));
  }

  static constexpr Screen kLeft{-400, 0, 400, 300};
  static constexpr Screen kRight{0, 0, 300, 300};
  std::string list_error;
  std::string capture_error;
};

std::string answer(const Result<std::optional<std::string>>& read) {
  if (!read) return "error: " + read.error().message();
  return read->value_or("<none>");
}

TEST(QrScreen, TheLensPartIsReadFirstThenTheWholeScreen) {
  TwoScreens desktop;
  const struct {
    const char* what;
    std::int32_t x, y;
    std::uint32_t width, height;
    std::string found;
  } cases[] = {
      {"lens over the first code", -400, 10, kSide, kSide, "quor:id/first"},
      {"lens over the second code", -150, 150, kSide, kSide, "second code"},
      // Starts left of the screen: cut from column 0 with its full width.
      {"lens reaching off the left edge", -420, 10, kSide + 20, kSide, "quor:id/first"},
      {"lens over nothing on the right screen", 10, 10, 50, 50, "  spaced  "},
      {"empty lens", 20, 20, 0, 40, "  spaced  "},
      // The centre decides, though the rectangle overlaps the left screen.
      {"centre below every screen", -300, 200, 40, 300, "error: no screen contains that window"},
      // Past the 32-bit range, not wrapped round onto the left screen.
      {"centre past the last coordinate", 2147483647, 0, 4294967295u, 10, "error: no screen contains that window"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(read(desktop, c.x, c.y, c.width, c.height)), c.found) << c.what;

  desktop.capture_error = "gone";
  EXPECT_EQ(answer(read(desktop, 10, 10, 5, 5)), "error: could not capture the screen: gone");
  desktop.list_error = "no server";
  EXPECT_EQ(answer(read(desktop, 10, 10, 5, 5)), "error: could not list the screens: no server");
}

class QrFrame : public commands::testing::CommandTest {
 protected:
  std::string frame(std::string body, std::map<std::string, std::string> headers, std::string args = "{}") {
    auto answer = quor::commands::testing::await_answer(
        *shell, {.command = "read_qr_frame", .args_json = std::move(args), .window = "main", .body = std::move(body),
                 .headers = std::move(headers)});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }
  static std::string bytes(const std::vector<std::uint8_t>& grey) { return std::string(grey.begin(), grey.end()); }
  static std::map<std::string, std::string> size(std::string width, std::string height) {
    return {{"x-width", std::move(width)}, {"x-height", std::move(height)}};
  }
};

TEST_F(QrFrame, DecodesTheFirstCodeWithTextAsDecoded) {
  const std::string first = bytes(canvas(640, 480, {{&codes::kFirst, {300, 200}}}));
  EXPECT_EQ(frame(first, size("640", "480")), R"("quor:id/first")");
  EXPECT_EQ(frame(first, size("+640", "0480")), R"("quor:id/first")");
  EXPECT_EQ(frame(bytes(canvas(300, 120, {{&codes::kSpaced, {10, 10}}})), size("300", "120")), R"("  spaced  ")");
  // A code of white space alone is no code; the one beside it is.
  EXPECT_EQ(frame(bytes(canvas(300, 120, {{&codes::kBlank, {10, 10}}})), size("300", "120")), "null");
  EXPECT_EQ(frame(bytes(canvas(300, 120, {{&codes::kBlank, {10, 10}}, {&codes::kSecond, {180, 10}}})),
                  size("300", "120")),
            R"("second code")");
  EXPECT_EQ(frame(std::string(100, '\xff'), size("10", "10")), "null");
}

TEST_F(QrFrame, RefusesColourFramesForTheirLength) {
  // A frame is one grey byte per pixel; four bytes a pixel is a frame of the
  // wrong size, however well its code would read.
  const RgbaImage plain = colour(640, 480, canvas(640, 480, {{&codes::kFirst, {300, 200}}}));
  ASSERT_EQ(plain.pixels.size(), 1'228'800u);
  EXPECT_EQ(frame(bytes(plain.pixels), size("640", "480")), "rejected: a 640\u00d7480 frame is 307200 bytes, not 1228800");
}

TEST_F(QrFrame, RefusesFramesThatAreNotWhatTheySay) {
  const std::string body(307'199, '\xff');
  const struct {
    std::map<std::string, std::string> headers;
    std::string answer;
  } cases[] = {
      {size("640", "480"), "rejected: a 640\u00d7480 frame is 307200 bytes, not 307199"},
      {size("0", "480"), "rejected: a 0\u00d7480 frame is 0 bytes, not 307199"},
      {size("-640", "480"), "rejected: a camera frame needs its x-width"},
      {size(" 640", "480"), "rejected: a camera frame needs its x-width"},
      {size("640px", "480"), "rejected: a camera frame needs its x-width"},
      {size("4294967296", "1"), "rejected: a camera frame needs its x-width"},
      {size("+", "1"), "rejected: a camera frame needs its x-width"},
      {{{"x-width", "640"}}, "rejected: a camera frame needs its x-height"},
      {{}, "rejected: a camera frame needs its x-width"},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(body, c.headers), c.answer);
  EXPECT_EQ(frame("", {}, R"({"width":1,"height":1})"), "rejected: a camera frame comes as raw bytes");
}

class QrOnScreen : public commands::testing::CommandTest {};

// The real screen of a private X server with a code drawn on its root window.
TEST_F(QrOnScreen, ReadsACodeDrawnOnTheScreen) {
  std::string why;
  auto session = quor::testing::shell::DisplaySession::start(&why);
  if (!session) GTEST_SKIP() << "no X server here: " << why;
  ASSERT_TRUE(quor::testing::media::draw_on_screen(canvas(kSide, kSide, {{&codes::kFirst, {0, 0}}}), kSide, 100, 60));
  EXPECT_EQ(call("read_qr_on_screen", R"({"x":100,"y":60,"width":87,"height":87})"), R"("quor:id/first")");
  // Not under the lens, but on the same screen.
  EXPECT_EQ(call("read_qr_on_screen", R"({"x":400,"y":300,"width":30,"height":30})"), R"("quor:id/first")");
  EXPECT_EQ(call("read_qr_on_screen", R"({"x":-5000,"y":0,"width":10,"height":10})"),
            "rejected: no screen contains that window");
}

}  // namespace
}  // namespace quor::commands::qr
