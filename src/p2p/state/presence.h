// Who is where in each server: the latest accepted presence claim of every
// device, as long as it keeps coming, and the live channels (voice rooms
// with a name and a host) that the claims describe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/claim.h"
#include "core/member_status.h"

namespace quor::p2p::state {

// How long an entry counts after it was received (not after its claim was
// issued), unless the presence task is given another window; devices
// announce themselves every 30 s.
inline constexpr std::chrono::milliseconds kPresenceFresh{75'000};

// The remembered claim of one device in one server.
struct DevicePresence {
  std::string account;
  std::string device;
  std::string device_name;
  std::optional<std::string> voice_channel;
  std::optional<core::claim::LiveChannel> live_channel;
  std::optional<std::string> carried_by;
  std::uint64_t seen_at = 0;  // local receipt time, ms
  std::uint64_t issued_at = 0;
  bool mobile = false;
  core::schema::MemberStatus status = core::schema::MemberStatus::kOnline;

  static DevicePresence from_claim(core::claim::Claim claim, std::uint64_t seen_at);
  bool fresh(std::uint64_t now, std::chrono::milliseconds window = kPresenceFresh) const;
  friend bool operator==(const DevicePresence&, const DevicePresence&) = default;
};

// One live channel of a server with the accounts in it.
struct LiveChannelGroup {
  std::string id;
  std::string name;
  std::string host;                   // always one of `accounts`
  std::vector<std::string> accounts;  // byte order, each once
  friend bool operator==(const LiveChannelGroup&, const LiveChannelGroup&) = default;
};

// The number of a default channel name ("Live channel 3"), or none for a
// name the user chose.
std::optional<std::uint32_t> default_channel_number(std::string_view name);

// The presence table without its lock; every reader sees fresh entries only.
class PresenceTable {
 public:
  struct Remembered {
    bool changed = false;
    bool new_device = false;
    friend bool operator==(const Remembered&, const Remembered&) = default;
  };
  // Keeps the entry, received at `now`, unless the device's stored entry is
  // fresh and at least as new; "changed" covers status and channels only.
  Remembered remember(std::string_view ns, DevicePresence entry, std::uint64_t now,
                      std::chrono::milliseconds window = kPresenceFresh);

  // The account's fresh device, preferring one in a voice channel, then the
  // one heard from last.
  std::optional<DevicePresence> presence_of(std::string_view ns, std::string_view account,
                                            std::uint64_t now) const;
  std::optional<DevicePresence> device_presence(std::string_view ns, std::string_view device,
                                                std::uint64_t now) const;
  std::vector<LiveChannelGroup> live_channels(std::string_view ns, std::uint64_t now) const;
  // Fresh entries whose voice channel or live channel is `channel`.
  std::vector<DevicePresence> live_channel_occupants(std::string_view ns, std::string_view channel,
                                                     std::uint64_t now) const;

  // Whether the namespace holds any entry, fresh or stale.
  bool holds(std::string_view ns) const;

  // Drops stale entries; true when any went.
  bool expire(std::string_view ns, std::uint64_t now, std::chrono::milliseconds window = kPresenceFresh);
  void forget(std::string_view ns);
  // Drops every entry whose account or device is `id`, fresh or not.
  bool forget_of(std::string_view ns, std::string_view id);

 private:
  using Devices = std::map<std::string, DevicePresence, std::less<>>;
  const Devices* devices(std::string_view ns) const;
  std::map<std::string, Devices, std::less<>> by_namespace_;
};

}  // namespace quor::p2p::state
