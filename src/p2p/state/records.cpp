/*
 * Turns the state records into JSON text and back through the shared codec; reading and writing
 * the files, and dealing with text that fails to decode, is left to the AppState methods.
 */
#include "src/p2p/state/records.h"

#include "formats/json/record.h"

namespace quor::p2p::state {
namespace json = formats::json;

std::string encode_profile(const Profile& profile) { return json::write(profile); }

std::string encode_servers(const std::vector<ServerRecord>& servers) {
  // The older "namespace_ids" list is never written back.
  json::Writer w;
  // Written by hand so that the object holds the one key; decoding still fills namespace_ids,
  // which parse_servers_file turns into records.
  w.begin_object();
  w.key("servers");
  json::Codec<std::vector<ServerRecord>>::write(w, servers);
  w.end_object();
  return std::move(w).take();
}

std::string encode_friends(const std::vector<FriendRecord>& friends) {
  // The list is wrapped in a FriendRegistry, the same type decode_friends reads.
  return json::write(FriendRegistry{friends});
}

std::string encode_devices(const DeviceRegistry& devices) { return json::write(devices); }

Result<ProfileFile> decode_profile(std::string_view text) { return json::read<ProfileFile>(text); }
Result<ServerRegistry> decode_servers(std::string_view text) { return json::read<ServerRegistry>(text); }
Result<FriendRegistry> decode_friends(std::string_view text) { return json::read<FriendRegistry>(text); }
Result<DeviceRegistry> decode_devices(std::string_view text) { return json::read<DeviceRegistry>(text); }

}  // namespace quor::p2p::state
