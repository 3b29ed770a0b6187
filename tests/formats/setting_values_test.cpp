/*
 * Pins down the JSON text of the settings enumerations and of the video check record. Values pass
 * through json::write and json::read, while refusals pass through error_of, whose message is
 * mostly compared together with its line and column. The record tests reuse the enumeration names,
 * so renaming a variant breaks both groups. The tests share no state and need no order.
 */
#include "formats/setting_values.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/formats/read_cases.h"

namespace quor::settings {
namespace {

namespace json = formats::json;
using json::testing::error_of;

TEST(SettingValuesJson, EnumerationsRoundTripByName) {
  EXPECT_EQ(json::write(OverlayCorner::kBottomRight), R"("bottomRight")");
  EXPECT_EQ(json::write(Layout::kLindove), R"("lindove")");
  EXPECT_EQ(json::write(VideoQuality::kBalanced), R"("balanced")");
  // A variant may also be given as an object whose one key is the name and whose value is null.
  EXPECT_EQ(json::read<OverlayMode>(R"({"always":null})"), OverlayMode::kAlways);
  EXPECT_EQ(json::read<VideoQuality>(R"("light")"), VideoQuality::kLight);
  EXPECT_EQ(json::read<OverlayCorner>(R"("topRight")"), OverlayCorner::kTopRight);
}

// Names are case-sensitive. The column is that of the closing quote: "Speaking" with its quotes
// takes 10 characters, hence column 10. Two known names are joined by "or", while longer lists
// begin with "one of".
TEST(SettingValuesJson, UnknownNamesListWhatIsKnown) {
  EXPECT_EQ(error_of<OverlayMode>(R"("Speaking")"),
            "unknown variant `Speaking`, expected `speaking` or `always` at line 1 column 10");
  EXPECT_EQ(error_of<OverlayCorner>(R"("top")"),
            "unknown variant `top`, expected one of `topLeft`, `topRight`, `bottomLeft`, `bottomRight` at line 1 column 5");
  EXPECT_EQ(error_of<Layout>(R"("grid")"), "unknown variant `grid`, expected `corvane` or `lindove` at line 1 column 6");
  EXPECT_EQ(error_of<VideoQuality>(R"("ultra")"),
            "unknown variant `ultra`, expected one of `auto`, `highest`, `high`, `balanced`, `light` at line 1 column 7");
  EXPECT_EQ(error_of<ScreenFps>(R"("120")"),
            "unknown variant `120`, expected one of `30`, `auto`, `60` at line 1 column 5");
}

TEST(SettingValuesJson, ScreenFpsReadsAutoAsThirtyAndRefusesNumbers) {
  EXPECT_EQ(json::read<ScreenFps>(R"("auto")"), ScreenFps::k30);
  EXPECT_EQ(json::read<ScreenFps>(R"("30")"), ScreenFps::k30);
  EXPECT_EQ(json::read<ScreenFps>(R"("60")"), ScreenFps::k60);
  // The word auto does not survive a read and a write, since it becomes k30 and that is written as
  // "30".
  EXPECT_EQ(json::write(*json::read<ScreenFps>(R"("auto")")), R"("30")");
  EXPECT_TRUE(error_of<ScreenFps>("60").starts_with("invalid type: integer `60`, expected variant identifier"))
      << error_of<ScreenFps>("60");
}

TEST(VideoCheckJson, ReadsAndWritesAllSix) {
  // The time does not fit in 32 bits, so a narrower field would break the round trip.
  const VideoCheck full{VideoQuality::kAuto, VideoQuality::kHighest, false, "cpu", "gpu", 1700000000000};
  EXPECT_EQ(json::write(full),
            R"({"camera":"auto","screen":"highest","hardwareEncoder":false,"cpu":"cpu","gpu":"gpu","checkedAt":1700000000000})");
  EXPECT_EQ(json::read<VideoCheck>(json::write(full)), full);
  // Array elements are matched by position, in the order in which the object form is written.
  EXPECT_EQ(json::read<VideoCheck>(R"(["auto","highest",false,"cpu","gpu",1700000000000])"), full);
  // Other keys inside the check are skipped.
  EXPECT_EQ(json::read<VideoCheck>(R"({"gpu":"gpu","x":{"y":[]},"cpu":"cpu","checkedAt":1700000000000,)"
                                   R"("hardwareEncoder":false,"screen":"highest","camera":"auto"})"),
            full);
}

// A bad value is reported before absent fields are: -1 is refused at column 71 although cpu and
// gpu are absent too. Of several absent fields the first in written order is named, at the closing
// brace, so the first case reports hardwareEncoder at column 34. A repeated key is refused at the
// end of its name, column 25.
TEST(VideoCheckJson, Refusals) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"camera":"high","screen":"light"})", "missing field `hardwareEncoder` at line 1 column 34"},
      {R"({"camera":"ultra","screen":"light","hardwareEncoder":true})",
       "unknown variant `ultra`, expected one of `auto`, `highest`, `high`, `balanced`, `light` at line 1 column 17"},
      {R"(["high","light"])", "invalid length 2, expected struct VideoCheck with 6 elements at line 1 column 16"},
      {R"({"camera":"high","screen":"light","hardwareEncoder":true,"cpu":"c","checkedAt":1})",
       "missing field `gpu` at line 1 column 81"},
      {R"({"camera":"high","screen":"light","hardwareEncoder":true,"cpu":"c","gpu":"g"})",
       "missing field `checkedAt` at line 1 column 77"},
      {R"(["high","light",true,"c","g"])", "invalid length 5, expected struct VideoCheck with 6 elements at line 1 column 29"},
      {R"({"camera":"high","screen":"light","hardwareEncoder":true,"checkedAt":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 71"},
      {R"({"camera":"high","screen":"light","hardwareEncoder":true,"checkedAt":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 72"},
      {R"({"camera":"high","camera":"high"})", "duplicate field `camera` at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<VideoCheck>(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace quor::settings
