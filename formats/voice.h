// Values the voice calls carry to peers and to the interface: why a device
// left a call, what it sends, and how it describes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

// The control frames two devices exchange on their voice connection. An
// empty `namespace_id` in a hello or state: the sender is in no call.
struct Hello {
  std::string namespace_id;
  std::optional<std::string> channel_id;
  bool muted = false;
  std::optional<DeviceTag> device;
  std::optional<Sending> sending;  // none: not reported

  friend bool operator==(const Hello&, const Hello&) = default;
};

struct State {
  std::string namespace_id;
  std::optional<std::string> channel_id;
  bool muted = false;
  std::optional<Sending> sending;

  friend bool operator==(const State&, const State&) = default;
};

// From a device that runs the server: leave this channel.
struct Removed {
  std::string namespace_id;
  std::string channel_id;

  friend bool operator==(const Removed&, const Removed&) = default;
};

// From another device of our account that took this call over.
struct Moved {
  std::string namespace_id;
  std::string channel_id;

  friend bool operator==(const Moved&, const Moved&) = default;
};

using Control = std::variant<Hello, State, Removed, Moved>;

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
  // Older and other builds may leave a flag out: missing is off.
  static constexpr auto fields = std::tuple{defaulted("camera", &T::camera), defaulted("screen", &T::screen)};
};

template <>
struct Record<p2p::voice::DeviceTag> {
  using T = p2p::voice::DeviceTag;
  static constexpr std::string_view name = "DeviceTag";
  static constexpr auto fields = std::tuple{defaulted("mobile", &T::mobile), defaulted("name", &T::name)};
};

template <>
struct Record<p2p::voice::Hello> {
  using T = p2p::voice::Hello;
  static constexpr std::string_view name = "Control::Hello";
  static constexpr auto fields = std::tuple{
      required("namespace_id", &T::namespace_id), nullable("channel_id", &T::channel_id),
      required("muted", &T::muted),               optional("device", &T::device),
      optional("sending", &T::sending),
  };
};

template <>
struct Record<p2p::voice::State> {
  using T = p2p::voice::State;
  static constexpr std::string_view name = "Control::State";
  static constexpr auto fields = std::tuple{
      required("namespace_id", &T::namespace_id),
      nullable("channel_id", &T::channel_id),
      required("muted", &T::muted),
      optional("sending", &T::sending),
  };
};

template <>
struct Record<p2p::voice::Removed> {
  using T = p2p::voice::Removed;
  static constexpr std::string_view name = "Control::Removed";
  static constexpr auto fields =
      std::tuple{required("namespace_id", &T::namespace_id), required("channel_id", &T::channel_id)};
};

template <>
struct Record<p2p::voice::Moved> {
  using T = p2p::voice::Moved;
  static constexpr std::string_view name = "Control::Moved";
  static constexpr auto fields =
      std::tuple{required("namespace_id", &T::namespace_id), required("channel_id", &T::channel_id)};
};

template <>
struct Tagged<p2p::voice::Control> {
  static constexpr std::string_view name = "Control", tag = "t";
  static constexpr auto variants = json::names("hello", "state", "removed", "moved");
};

}  // namespace quor::formats::json
