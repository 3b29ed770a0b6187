// The settings' enumerations and the stored video check, with their JSON
// forms: shared by settings.json, the settings replies and command arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/json/record.h"

namespace quor::settings {

enum class Layout : std::uint8_t { kCorvane, kLindove };
enum class ScreenFps : std::uint8_t { k30, k60 };
enum class OverlayMode : std::uint8_t { kSpeaking, kAlways };
enum class VideoQuality : std::uint8_t { kAuto, kHighest, kHigh, kBalanced, kLight };
enum class OverlayCorner : std::uint8_t { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
enum class UpdateChannel : std::uint8_t { kStable, kBeta };

// The interface's finding of what video this computer can send; stored and
// given back unchanged.
struct VideoCheck {
  VideoQuality camera = VideoQuality::kAuto;
  VideoQuality screen = VideoQuality::kAuto;
  bool hardware_encoder = false;
  std::string cpu;
  std::string gpu;
  std::uint64_t checked_at = 0;

  friend bool operator==(const VideoCheck&, const VideoCheck&) = default;
};

}  // namespace quor::settings

namespace quor::formats::json {

template <>
struct Enum<settings::Layout> {
  static constexpr auto names = json::names("corvane", "lindove");
};
template <>
struct Enum<settings::OverlayMode> {
  static constexpr auto names = json::names("speaking", "always");
};
template <>
struct Enum<settings::VideoQuality> {
  static constexpr auto names = json::names("auto", "highest", "high", "balanced", "light");
};
template <>
struct Enum<settings::OverlayCorner> {
  static constexpr auto names = json::names("topLeft", "topRight", "bottomLeft", "bottomRight");
};
template <>
struct Enum<settings::UpdateChannel> {
  static constexpr auto names = json::names("stable", "beta");
};

// "auto" is read as "30" (older files wrote it); only "30" and "60" are written.
template <>
struct Codec<settings::ScreenFps> {
  static Status read(Reader& r, settings::ScreenFps& out) {
    static constexpr auto kNames = json::names("30", "auto", "60");
    std::size_t i = QUOR_TRY(read_variant(r, kNames, std::nullopt, false));
    out = i == 2 ? settings::ScreenFps::k60 : settings::ScreenFps::k30;
    return ok();
  }
  static void write(Writer& w, settings::ScreenFps v) { w.string(v == settings::ScreenFps::k60 ? "60" : "30"); }
};

// All six keys are required: a check the interface wrote in part is no check.
template <>
struct Record<settings::VideoCheck> {
  using T = settings::VideoCheck;
  static constexpr std::string_view name = "VideoCheck";
  static constexpr auto fields = std::tuple{
      required("camera", &T::camera),
      required("screen", &T::screen),
      required("hardwareEncoder", &T::hardware_encoder),
      required("cpu", &T::cpu),
      required("gpu", &T::gpu),
      required("checkedAt", &T::checked_at),
  };
};

}  // namespace quor::formats::json
