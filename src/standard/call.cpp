/*
 * Works out which devices show as connected, fetches a server's rooms and names new ones, reading
 * the cached members and the live state and writing fetched rooms back to the live state.
 */
#include "src/standard/call.h"

#include <algorithm>
#include <utility>

#include "formats/standard_room.h"
#include "src/p2p/state/room_names.h"
#include "src/p2p/state/state.h"
#include "src/standard/client.h"
#include "src/standard/live.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"

namespace quor::standard::call {

namespace cs = core::standard;

std::string next_room_name(const std::vector<cs::Room>& rooms) {
  std::vector<std::string> names;
  names.reserve(rooms.size());
  for (const auto& room : rooms) names.push_back(room.name);
  return p2p::state::next_default_name(names);
}

std::vector<std::string> connected(const p2p::state::AppState& state, const ServerRecord& server) {
  const auto& live = state.standard().live();
  const std::string& id = server.id.as_str();
  std::vector<std::string> devices;
  for (const auto& member : state.standard().cache().members(server.id)) {
    if (!live.is_online(id, member.account)) continue;
    devices.insert(devices.end(), member.devices.begin(), member.devices.end());
  }
  // This device is added without asking the live state, so it shows even when no member is cached.
  if (!server.removed) devices.push_back(state.device_id());
  // The sort must come first, as `std::unique` drops only neighbours that are equal: b, a, b
  // becomes a, b, b and then a, b.
  std::ranges::sort(devices);
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  return devices;
}

platform::runtime::Task<std::vector<cs::Room>> refresh_rooms(p2p::state::AppState& state, ServerRecord server) {
  client::Call call{.method = "GET", .instance = server.instance, .path = client::server_path(server.id) + "/rooms"};
  auto fetched = co_await client::send_signed_in<std::vector<cs::Room>>(state, std::move(call));
  auto& live = state.standard().live();
  // A refusal ends here just like a lost network, so the caller cannot tell old rooms from fresh
  // ones.
  if (!fetched) co_return live.rooms(server.id.as_str());
  live.put_rooms(server.id.as_str(), *fetched);
  co_return std::move(*fetched);
}

}  // namespace quor::standard::call
