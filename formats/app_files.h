// What this device keeps of its servers, friends, other devices and profile
// in servers.json, friends.json, devices.json and profile.json, compact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "formats/host.h"
#include "formats/json/record.h"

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
  friend bool operator==(const ProfileFile&, const ProfileFile&) = default;
};

struct ServerRecord {
  std::string namespace_id;
  std::optional<std::string> owner_node_id;
  std::optional<std::string> owner_account;  // as pinned by this device
  std::optional<std::string> name;
  bool shared_with_friends = true;  // offered to friends on the card
  std::optional<core::host::HostBinding> host;
  std::optional<std::string> content_namespace;
  // The relay the server was joined through: after a restart a device with
  // no relay of its own finds the server's members there again.
  std::optional<std::string> relay;
  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};

// servers.json; "namespace_ids" is the list of an older form, read only.
struct ServerRegistry {
  std::vector<std::string> namespace_ids;
  std::vector<ServerRecord> servers;
  friend bool operator==(const ServerRegistry&, const ServerRegistry&) = default;
};

struct FriendRecord {
  std::string account;
  std::string username;
  std::string card_namespace;
  std::string card_ticket;
  std::optional<std::string> dm_namespace;  // the friend's half of the conversation
  std::optional<std::string> dm_ticket;
  std::uint64_t added_at = 0;
  friend bool operator==(const FriendRecord&, const FriendRecord&) = default;
};

struct FriendRegistry {
  std::vector<FriendRecord> friends;
  friend bool operator==(const FriendRegistry&, const FriendRegistry&) = default;
};

// The account's other devices known here.
struct DeviceRegistry {
  std::string account;
  std::vector<std::string> devices;
  friend bool operator==(const DeviceRegistry&, const DeviceRegistry&) = default;
};

}  // namespace quor::p2p::state

namespace quor::formats::json {

template <>
struct Record<p2p::state::Profile> {
  using T = p2p::state::Profile;
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields = std::tuple{
      required("username", &T::username),
      nullable("full_name", &T::full_name),
      nullable("avatar_hash", &T::avatar_hash),
      nullable("avatar_mime", &T::avatar_mime),
  };
};

// Every key may be missing from the object; the array form needs all four.
template <>
struct Record<p2p::state::ProfileFile> {
  using T = p2p::state::ProfileFile;
  static constexpr std::string_view name = "ProfileFile";
  static constexpr auto fields = std::tuple{
      nullable("username", &T::username),
      nullable("full_name", &T::full_name),
      nullable("avatar_hash", &T::avatar_hash),
      nullable("avatar_mime", &T::avatar_mime),
  };
};

// Only the namespace id is needed, in the array form too.
template <>
struct Record<p2p::state::ServerRecord> {
  using T = p2p::state::ServerRecord;
  static constexpr std::string_view name = "ServerRecord";
  static constexpr auto fields = std::tuple{
      required("namespace_id", &T::namespace_id),
      when_not_default("owner_node_id", &T::owner_node_id),
      when_not_default("owner_account", &T::owner_account),
      when_not_default("name", &T::name),
      defaulted("shared_with_friends", &T::shared_with_friends, true),
      when_not_default("host", &T::host),
      when_not_default("content_namespace", &T::content_namespace),
      when_not_default("relay", &T::relay),
  };
};

// Written as {"servers":[...]} only (see encode_servers); the older list is
// still read, before, after or instead of the servers.
template <>
struct Record<p2p::state::ServerRegistry> {
  using T = p2p::state::ServerRegistry;
  static constexpr std::string_view name = "ServerRegistry";
  static constexpr auto fields = std::tuple{
      defaulted("namespace_ids", &T::namespace_ids),
      defaulted("servers", &T::servers),
  };
};

template <>
struct Record<p2p::state::FriendRecord> {
  using T = p2p::state::FriendRecord;
  static constexpr std::string_view name = "FriendRecord";
  static constexpr auto fields = std::tuple{
      required("account", &T::account),
      required("username", &T::username),
      required("card_namespace", &T::card_namespace),
      required("card_ticket", &T::card_ticket),
      when_not_default("dm_namespace", &T::dm_namespace),
      when_not_default("dm_ticket", &T::dm_ticket),
      required("added_at", &T::added_at),
  };
};

template <>
struct Record<p2p::state::FriendRegistry> {
  using T = p2p::state::FriendRegistry;
  static constexpr std::string_view name = "FriendRegistry";
  static constexpr auto fields = std::tuple{defaulted("friends", &T::friends)};
};

template <>
struct Record<p2p::state::DeviceRegistry> {
  using T = p2p::state::DeviceRegistry;
  static constexpr std::string_view name = "DeviceRegistry";
  static constexpr auto fields = std::tuple{
      defaulted("account", &T::account),
      defaulted("devices", &T::devices),
  };
};

}  // namespace quor::formats::json
