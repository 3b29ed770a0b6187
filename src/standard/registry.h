// The Standard servers and friends this device knows, keyed for lookups by
// the rest of the application.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/standard.h"
#include "formats/standard_file.h"

namespace quor::standard {

class Registry {
 public:
  // Copies, taken under the read lock.
  std::optional<ServerRecord> server(const core::standard::ServerId& id) const;
  std::optional<FriendRecord> friend_record(std::string_view account) const;

  void put_server(ServerRecord record);
  void put_friend(FriendRecord record);

 private:
  mutable std::shared_mutex mutex_;
  std::map<core::standard::ServerId, ServerRecord> servers_;
  std::map<std::string, FriendRecord, std::less<>> friends_;
};

}  // namespace quor::standard
