// Live rooms (voice calls) that a Standard instance carries: the room and
// its participants, where its call relay is, and the control messages
// exchanged with that relay.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quor::core::standard {

inline constexpr std::string_view kMediaProtocol = "quor/standard-media/0";

// One entry stands for a device, not an account: Left and Remove name only a device, so an account
// present on two devices needs two entries.
struct Participant {
  std::string account;
  std::string device;
  bool muted = false;
  bool mobile = false;
  std::string device_name;
  bool camera = false;
  bool screen = false;
  friend bool operator==(const Participant&, const Participant&) = default;
};

struct Room {
  std::string id;
  std::string name;
  std::string host;
  std::vector<Participant> participants;
  friend bool operator==(const Room&, const Room&) = default;
};

// The instance's call relay: its endpoint key and "host:port" addresses.
struct Media {
  std::string endpoint;
  std::vector<std::string> addrs;
  friend bool operator==(const Media&, const Media&) = default;
};

// Client to relay.
namespace up {
// Participant has an account and a device, but the client states neither here. Mobile and
// device_name are given only now; State cannot change them later.
struct Join {
  std::string server;
  std::string room;
  std::string name;
  bool muted = false;
  bool mobile = false;
  std::string device_name;
  bool camera = false;
  bool screen = false;
  friend bool operator==(const Join&, const Join&) = default;
};
// The three flags travel together, so the sender fills in the unchanged ones too: a muted client
// that sets only camera would send muted as false.
struct State {
  bool muted = false;
  bool camera = false;
  bool screen = false;
  friend bool operator==(const State&, const State&) = default;
};
// Like the other messages up except Join, it names no room.
struct Rename {
  std::string name;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct Remove {
  std::string device;
  friend bool operator==(const Remove&, const Remove&) = default;
};
struct Leave {
  friend bool operator==(const Leave&, const Leave&) = default;
};
// The sender names the receiver in `to`; down::Key has `from` in its place.
struct Key {
  std::string to;
  std::string sealed;
  friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace up
using MediaUp = std::variant<up::Join, up::State, up::Rename, up::Remove, up::Leave, up::Key>;

// Relay to client.
namespace down {
// Brings the whole room with its participants, while Joined and Left carry a single change to that
// list.
struct RoomState {
  Room room;
  friend bool operator==(const RoomState&, const RoomState&) = default;
};
struct Joined {
  Participant participant;
  friend bool operator==(const Joined&, const Joined&) = default;
};
struct Left {
  std::string device;
  friend bool operator==(const Left&, const Left&) = default;
};
// Names no device, unlike Left, so a client cannot look for one in it.
struct Removed {
  friend bool operator==(const Removed&, const Removed&) = default;
};
// Holds only a text and does not say which message was refused.
struct Refused {
  std::string error;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct Key {
  std::string from;
  std::string sealed;
  friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace down
using MediaDown = std::variant<down::RoomState, down::Joined, down::Left, down::Removed, down::Refused, down::Key>;

}  // namespace quor::core::standard
