// JSON of Standard live rooms and of the control messages of the call relay.
#pragma once

#include "core/standard_room.h"
#include "formats/json/record.h"

namespace quor::formats::json {

// Account, device and "muted" are enough for a participant to read; the other four keys fall back
// to their defaults. Join below is stricter and requires the matching keys.
template <>
struct Record<core::standard::Participant> {
  using T = core::standard::Participant;
  static constexpr std::string_view name = "Participant";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),    required("device", &T::device),
      required("muted", &T::muted),        defaulted("mobile", &T::mobile),
      defaulted("deviceName", &T::device_name), defaulted("camera", &T::camera),
      defaulted("screen", &T::screen),
  };
};

// The full state of a room, with its participants inside, so a reader can replace what it holds
// instead of merging. The "room" event and the relay's "room" message both build on it.
template <>
struct Record<core::standard::Room> {
  using T = core::standard::Room;
  static constexpr std::string_view name = "Room";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("name", &T::name),
      required("host", &T::host),
      required("participants", &T::participants),
  };
};

// Both keys are required, so an endpoint without its addresses does not read.
template <>
struct Record<core::standard::Media> {
  using T = core::standard::Media;
  static constexpr std::string_view name = "Media";
  static constexpr auto fields = std::tuple{required("endpoint", &T::endpoint), required("addrs", &T::addrs)};
};

// Nothing defaults here: the joining side must state its flags and device name outright, even when
// they are false or empty.
template <>
struct Record<core::standard::up::Join> {
  using T = core::standard::up::Join;
  static constexpr std::string_view name = "MediaUp::Join";
  static constexpr auto fields = std::tuple{
      required("server", &T::server),      required("room", &T::room),
      required("name", &T::name),          required("muted", &T::muted),
      required("mobile", &T::mobile),      required("deviceName", &T::device_name),
      required("camera", &T::camera),      required("screen", &T::screen),
  };
};

// The three flags travel together, so changing one means restating the others: muting with the
// camera on is {"t":"state","muted":true,"camera":true,"screen":false}.
template <>
struct Record<core::standard::up::State> {
  using T = core::standard::up::State;
  static constexpr std::string_view name = "MediaUp::State";
  static constexpr auto fields = std::tuple{
      required("muted", &T::muted), required("camera", &T::camera), required("screen", &T::screen)};
};

// Carries the new name and no room id, so the room must be known from the connection's earlier
// messages.
template <>
struct Record<core::standard::up::Rename> {
  using T = core::standard::up::Rename;
  static constexpr std::string_view name = "MediaUp::Rename";
  static constexpr auto fields = std::tuple{required("name", &T::name)};
};

// Picks out a device, not an account, so other devices of the same account are not named by it.
template <>
struct Record<core::standard::up::Remove> {
  using T = core::standard::up::Remove;
  static constexpr std::string_view name = "MediaUp::Remove";
  static constexpr auto fields = std::tuple{required("device", &T::device)};
};

// No keys beyond the tag: the whole message is {"t":"leave"}.
template <>
struct Record<core::standard::up::Leave> {
  static constexpr std::string_view name = "MediaUp::Leave";
  static constexpr std::tuple<> fields{};
};

// The sender names the receiver in "to"; the downward Key has "from" in its place, so the two
// records cannot be exchanged.
template <>
struct Record<core::standard::up::Key> {
  using T = core::standard::up::Key;
  static constexpr std::string_view name = "MediaUp::Key";
  static constexpr auto fields = std::tuple{required("to", &T::to), required("sealed", &T::sealed)};
};

// The tag "t" sits among the message's own keys, so no record above may use a key of that name.
// Names pair by position with the alternatives of MediaUp: "join" is 0 and "key" is 5, the order
// of the records above.
template <>
struct Tagged<core::standard::MediaUp> {
  static constexpr std::string_view name = "MediaUp", tag = "t";
  static constexpr auto variants = json::names("join", "state", "rename", "remove", "leave", "key");
};

template <>
struct Record<core::standard::down::RoomState> {
  using T = core::standard::down::RoomState;
  static constexpr std::string_view name = "MediaDown::Room";
  static constexpr auto fields = std::tuple{required("room", &T::room)};
};

// The tag for this message is "participant", not "joined"; the struct's name does not appear in
// the JSON.
template <>
struct Record<core::standard::down::Joined> {
  using T = core::standard::down::Joined;
  static constexpr std::string_view name = "MediaDown::Participant";
  static constexpr auto fields = std::tuple{required("participant", &T::participant)};
};

// Names the device that left; compare Removed, which has no keys and so cannot point at anyone.
template <>
struct Record<core::standard::down::Left> {
  using T = core::standard::down::Left;
  static constexpr std::string_view name = "MediaDown::Left";
  static constexpr auto fields = std::tuple{required("device", &T::device)};
};

template <>
struct Record<core::standard::down::Removed> {
  static constexpr std::string_view name = "MediaDown::Removed";
  static constexpr std::tuple<> fields{};
};

// Has the shape of the Refusal record plus the tag: {"t":"refused","error":"..."}.
template <>
struct Record<core::standard::down::Refused> {
  using T = core::standard::down::Refused;
  static constexpr std::string_view name = "MediaDown::Refused";
  static constexpr auto fields = std::tuple{required("error", &T::error)};
};

template <>
struct Record<core::standard::down::Key> {
  using T = core::standard::down::Key;
  static constexpr std::string_view name = "MediaDown::Key";
  static constexpr auto fields = std::tuple{required("from", &T::from), required("sealed", &T::sealed)};
};

// "key" is a tag in both directions, so a reader must know which way a message travels before
// choosing between MediaUp and MediaDown. The order must follow the alternatives of MediaDown, as
// the records above do.
template <>
struct Tagged<core::standard::MediaDown> {
  static constexpr std::string_view name = "MediaDown", tag = "t";
  static constexpr auto variants = json::names("room", "participant", "left", "removed", "refused", "key");
};

}  // namespace quor::formats::json
