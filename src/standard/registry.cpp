#include "src/standard/registry.h"

#include <mutex>

namespace quor::standard {

std::optional<ServerRecord> Registry::server(const core::standard::ServerId& id) const {
  std::shared_lock lock(mutex_);
  auto it = servers_.find(id);
  if (it == servers_.end()) return std::nullopt;
  return it->second;
}

std::optional<FriendRecord> Registry::friend_record(std::string_view account) const {
  std::shared_lock lock(mutex_);
  auto it = friends_.find(account);
  if (it == friends_.end()) return std::nullopt;
  return it->second;
}

void Registry::put_server(ServerRecord record) {
  std::unique_lock lock(mutex_);
  auto id = record.id;
  servers_.insert_or_assign(std::move(id), std::move(record));
}

void Registry::put_friend(FriendRecord record) {
  std::unique_lock lock(mutex_);
  auto account = record.account;
  friends_.insert_or_assign(std::move(account), std::move(record));
}

}  // namespace quor::standard
