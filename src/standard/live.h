// The live rooms of Standard servers, who of their members is online, and
// where each instance carries calls, as the instances last said, in memory
// only: it fills again from the streams and requests after a restart.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/standard_records.h"
#include "core/standard_room.h"

namespace quor::standard::call {

class Live {
 public:
  // Takes out the server's room of that id, then keeps the room while
  // anybody is in it, the rooms sorted by name, then id.
  void put_room(std::string_view server, core::standard::Room room);
  // The instance's list as it is: its order, empty rooms too.
  void put_rooms(std::string_view server, std::vector<core::standard::Room> rooms);
  std::vector<core::standard::Room> rooms(std::string_view server) const;
  // The first room (in stored order) the account is in.
  std::optional<std::string> room_of(std::string_view server, std::string_view account) const;

  // The members the list shows online become the server's online set.
  void put_members(std::string_view server, const std::vector<core::standard::Member>& members);
  // Whether the set changed.
  bool set_online(std::string_view server, std::string_view account, bool online);
  bool is_online(std::string_view server, std::string_view account) const;

  // The instance's media description, kept for the whole run once fetched.
  std::optional<core::standard::Media> media(std::string_view instance) const;
  void remember_media(std::string_view instance, core::standard::Media media);

 private:
  mutable std::mutex rooms_mutex_;
  std::map<std::string, std::vector<core::standard::Room>, std::less<>> rooms_;
  mutable std::mutex online_mutex_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> online_;
  mutable std::mutex media_mutex_;
  std::map<std::string, core::standard::Media, std::less<>> media_;
};

}  // namespace quor::standard::call
