// What this device remembers between runs: the profile, its servers, its
// friends and the other devices of its account, and their JSON files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/result.h"

namespace quor::p2p::state {


struct Profile {
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// profile.json as read: the username may be missing.
struct ProfileFile {
  std::optional<std::string> username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
};

struct ServerRecord {
  std::string namespace_id;
  std::optional<std::string> owner_node_id;
  std::optional<std::string> owner_account;
  std::optional<std::string> name;
  bool shared_with_friends = true;
  std::optional<core::host::HostBinding> host;
  std::optional<std::string> content_namespace;
  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

// servers.json; "namespace_ids" is the list of an older form, read only.
struct ServerRegistry {
  std::vector<ServerRecord> servers;
  std::vector<std::string> namespace_ids;
};

struct FriendRecord {
  std::string account;
  std::string username;
  std::string card_namespace;
  std::string card_ticket;
  std::optional<std::string> dm_namespace;
  std::optional<std::string> dm_ticket;
  std::uint64_t added_at = 0;
  friend bool operator==(const FriendRecord&, const FriendRecord&) = default;
};

struct FriendRegistry {
  std::vector<FriendRecord> friends;
};

struct DeviceRegistry {
  std::string account;
  std::vector<std::string> devices;
};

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
