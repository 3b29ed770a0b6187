// What this device remembers between runs: the profile, its servers, its
// friends and the other devices of its account, and their JSON files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "formats/app_files.h"

namespace quor::p2p::state {


// Compact JSON, keys in declaration order, optional keys left out when
// absent (profile.json writes null instead).
std::string encode_profile(const Profile& profile);
std::string encode_servers(const std::vector<ServerRecord>& servers);
std::string encode_friends(const std::vector<FriendRecord>& friends);
std::string encode_devices(const DeviceRegistry& devices);

Result<ProfileFile> decode_profile(std::string_view text);
Result<ServerRegistry> decode_servers(std::string_view text);
Result<FriendRegistry> decode_friends(std::string_view text);
Result<DeviceRegistry> decode_devices(std::string_view text);

}  // namespace quor::p2p::state
