/*
 * Holds what the servers' instances last reported in three separate maps, each guarded by its own
 * mutex. Writers replace a whole entry or change one item in it, and readers get copies, so
 * nothing a caller holds points into the maps after the lock is gone. No method takes two of the
 * locks, so they have no order to keep, and answers from two calls may belong to different
 * moments.
 */
#include "src/standard/live.h"

#include <algorithm>
#include <tuple>

namespace quor::standard::call {

namespace cs = core::standard;

void Live::put_room(std::string_view server, cs::Room room) {
  std::lock_guard lock(rooms_mutex_);
  // The maps compare with std::less<>, so a string_view is looked up as it is; a std::string is
  // built only when the server has no entry yet.
  auto it = rooms_.find(server);
  if (it == rooms_.end()) it = rooms_.emplace(std::string(server), std::vector<cs::Room>{}).first;
  auto& list = it->second;
  // The old copy goes before the check for an empty room, so one call covers adding, replacing and
  // closing. With rooms a and b stored, b arriving with no participants leaves just a.
  std::erase_if(list, [&](const cs::Room& r) { return r.id == room.id; });
  // A room everybody left is gone.
  if (room.participants.empty()) return;
  list.push_back(std::move(room));
  // The id decides between rooms of equal name, so their order does not depend on which was
  // updated last.
  std::ranges::sort(list, [](const cs::Room& a, const cs::Room& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
}

void Live::put_rooms(std::string_view server, std::vector<cs::Room> rooms) {
  std::lock_guard lock(rooms_mutex_);
  rooms_.insert_or_assign(std::string(server), std::move(rooms));
}

std::vector<cs::Room> Live::rooms(std::string_view server) const {
  std::lock_guard lock(rooms_mutex_);
  auto it = rooms_.find(server);
  if (it == rooms_.end()) return {};
  return it->second;
}

std::optional<std::string> Live::room_of(std::string_view server, std::string_view account) const {
  std::lock_guard lock(rooms_mutex_);
  auto it = rooms_.find(server);
  if (it == rooms_.end()) return std::nullopt;
  for (const auto& room : it->second) {
    if (std::ranges::any_of(room.participants, [&](const cs::Participant& p) { return p.account == account; })) {
      return room.id;
    }
  }
  return std::nullopt;
}

void Live::put_members(std::string_view server, const std::vector<cs::Member>& members) {
  // The set is filled before the lock is taken, so readers wait only for the swap. It replaces the
  // old set, so an account absent from the list counts as offline afterwards.
  std::set<std::string, std::less<>> online;
  for (const auto& member : members) {
    if (member.online) online.insert(member.account);
  }
  std::lock_guard lock(online_mutex_);
  online_.insert_or_assign(std::string(server), std::move(online));
}

bool Live::set_online(std::string_view server, std::string_view account, bool online) {
  std::lock_guard lock(online_mutex_);
  auto it = online_.find(server);
  if (it == online_.end()) it = online_.emplace(std::string(server), std::set<std::string, std::less<>>{}).first;
  // The second part of emplace's result is true only for a new entry: setting an account online
  // twice gives true, then false.
  if (online) return it->second.emplace(account).second;
  auto found = it->second.find(account);
  if (found == it->second.end()) return false;
  it->second.erase(found);
  return true;
}

bool Live::is_online(std::string_view server, std::string_view account) const {
  std::lock_guard lock(online_mutex_);
  auto it = online_.find(server);
  // A server with no entry yet answers false, the same as a member who is offline.
  return it != online_.end() && it->second.contains(account);
}

std::optional<cs::Media> Live::media(std::string_view instance) const {
  std::lock_guard lock(media_mutex_);
  auto it = media_.find(instance);
  if (it == media_.end()) return std::nullopt;
  return it->second;
}

void Live::remember_media(std::string_view instance, cs::Media media) {
  std::lock_guard lock(media_mutex_);
  media_.insert_or_assign(std::string(instance), std::move(media));
}

}  // namespace quor::standard::call
