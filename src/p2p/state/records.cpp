#include "src/p2p/state/records.h"

#include "formats/host.h"
#include "formats/json/record.h"
#include "formats/host.h"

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

template <>
struct Record<p2p::state::ServerRecord> {
  using T = p2p::state::ServerRecord;
  static constexpr std::string_view name = "ServerRecord";
  static constexpr auto fields = std::tuple{
      required("namespace_id", &T::namespace_id),
      optional("owner_node_id", &T::owner_node_id),
      optional("owner_account", &T::owner_account),
      optional("name", &T::name),
      defaulted("shared_with_friends", &T::shared_with_friends, true),
      optional("host", &T::host),
      optional("content_namespace", &T::content_namespace),
  };
};

template <>
struct Record<p2p::state::ServerRegistry> {
  using T = p2p::state::ServerRegistry;
  static constexpr std::string_view name = "ServerRegistry";
  static constexpr auto fields = std::tuple{
      defaulted("servers", &T::servers),
      defaulted("namespace_ids", &T::namespace_ids),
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
      optional("dm_namespace", &T::dm_namespace),
      optional("dm_ticket", &T::dm_ticket),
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

namespace quor::p2p::state {
namespace json = formats::json;

std::string encode_profile(const Profile& profile) { return json::write(profile); }

std::string encode_servers(const std::vector<ServerRecord>& servers) {
  // The older "namespace_ids" list is never written back.
  json::Writer w;
  w.begin_object();
  w.key("servers");
  json::Codec<std::vector<ServerRecord>>::write(w, servers);
  w.end_object();
  return std::move(w).take();
}

std::string encode_friends(const std::vector<FriendRecord>& friends) {
  return json::write(FriendRegistry{friends});
}

std::string encode_devices(const DeviceRegistry& devices) { return json::write(devices); }

Result<ProfileFile> decode_profile(std::string_view text) { return json::read<ProfileFile>(text); }
Result<ServerRegistry> decode_servers(std::string_view text) { return json::read<ServerRegistry>(text); }
Result<FriendRegistry> decode_friends(std::string_view text) { return json::read<FriendRegistry>(text); }
Result<DeviceRegistry> decode_devices(std::string_view text) { return json::read<DeviceRegistry>(text); }

}  // namespace quor::p2p::state
