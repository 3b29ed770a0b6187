// Values the voice calls carry to peers and to the interface: why a device
// left a call, what it sends, and how it describes itself.
#pragma once

#include <cstdint>
#include <string>

#include "formats/json/record.h"

namespace quor::p2p::voice {

// The reason of the "voice-removed" event.
enum class LeaveReason : std::uint8_t { kRemoved, kMoved, kDropped };

// What a participant is sending besides its voice.
struct Sending {
  bool camera = false;
  bool screen = false;

  friend bool operator==(const Sending&, const Sending&) = default;
};

// How a device describes itself in its hello.
struct DeviceTag {
  bool mobile = false;
  std::string name;  // the certificate's device name; empty when none

  friend bool operator==(const DeviceTag&, const DeviceTag&) = default;
};

}  // namespace quor::p2p::voice

namespace quor::formats::json {

template <>
struct Enum<p2p::voice::LeaveReason> {
  static constexpr auto names = json::names("removed", "moved", "dropped");
};

template <>
struct Record<p2p::voice::Sending> {
  using T = p2p::voice::Sending;
  static constexpr std::string_view name = "Sending";
  static constexpr auto fields = std::tuple{required("camera", &T::camera), required("screen", &T::screen)};
};

template <>
struct Record<p2p::voice::DeviceTag> {
  using T = p2p::voice::DeviceTag;
  static constexpr std::string_view name = "DeviceTag";
  static constexpr auto fields = std::tuple{required("mobile", &T::mobile), required("name", &T::name)};
};

}  // namespace quor::formats::json
