// The friend records of the application state: friends.json, cached after
// the first read.
#include <algorithm>
#include <mutex>

#include "src/p2p/state/state.h"
#include "src/files.h"
#include "src/p2p/state/files.h"

namespace quor::p2p::state {

// The caller must hold friends_file_mutex_, while friends_mutex_ guards only the cached list and
// is taken briefly inside it. Keep that order: taking the file lock while holding the cache lock
// could deadlock.
Result<std::vector<FriendRecord>> AppState::load_friends_locked() const {
  {
    std::shared_lock lock(friends_mutex_);
    // A thread that waited for the file lock finds here what the previous holder loaded, and skips
    // the file.
    if (friends_) return *friends_;
  }
  auto path = data_dir_ / "friends.json";
  std::vector<FriendRecord> list;
  auto present = files::path_exists(path);
  // A failed check or read is returned as an error and caches nothing, so the next call tries
  // again and a change stops before it writes. Only content that does not decode is set aside and
  // treated as an empty list.
  if (!present) return fail(std::move(present).error().context("reading friends.json"));
  if (*present) {
    auto bytes = files::read_file(path);
    if (!bytes) return fail(std::move(bytes).error().context("reading friends.json"));
    auto registry = decode_friends(*bytes);
    if (registry) {
      list = std::move(registry->friends);
    } else {
      set_aside(path, registry.error().context("reading friends.json"));
    }
  }
  // The file lock is held, so no write can have stored a newer list since
  // the look at the cache.
  std::unique_lock lock(friends_mutex_);
  friends_ = list;
  return list;
}

Status AppState::write_friends_locked(std::vector<FriendRecord> list) {
  // Encoding comes first because the list is moved into the cache below.
  std::string bytes = encode_friends(list);
  {
    std::unique_lock lock(friends_mutex_);
    friends_ = std::move(list);
  }
  if (auto st = files::create_dirs(data_dir_); !st) return fail(std::move(st).error().context("creating app data dir"));
  if (auto st = files::write_atomically(data_dir_ / "friends.json", bytes); !st)
    return fail(std::move(st).error().context("writing friends.json"));
  return ok();
}

// Once the cache is filled, readers need only the shared lock and never wait for a file write.
Result<std::vector<FriendRecord>> AppState::friends() const {
  {
    std::shared_lock lock(friends_mutex_);
    if (friends_) return *friends_;
  }
  std::lock_guard file_lock(friends_file_mutex_);
  return load_friends_locked();
}

std::optional<FriendRecord> AppState::friend_record(std::string_view account) const {
  auto list = friends();
  if (!list) return std::nullopt;
  // The list is this call's own copy, so moving a record out of it leaves the cache intact.
  for (auto& f : *list)
    if (f.account == account) return std::move(f);
  return std::nullopt;
}

Status AppState::write_friends(std::vector<FriendRecord> list) {
  std::lock_guard file_lock(friends_file_mutex_);
  return write_friends_locked(std::move(list));
}

// Adds the record, or replaces the one with the same account in its place in the list. Reading and
// writing happen under one hold of the file lock, so no other change can come between them.
Status AppState::remember_friend(FriendRecord record) {
  std::lock_guard file_lock(friends_file_mutex_);
  auto list = QUOR_TRY(load_friends_locked());
  auto it = std::find_if(list.begin(), list.end(), [&](const FriendRecord& f) { return f.account == record.account; });
  if (it != list.end()) {
    // When the friend was first added stays as it was.
    record.added_at = it->added_at;
    *it = std::move(record);
  } else {
    list.push_back(std::move(record));
  }
  return write_friends_locked(std::move(list));
}

Result<bool> AppState::rename_friend(std::string_view account, std::string username) {
  std::lock_guard file_lock(friends_file_mutex_);
  auto list = QUOR_TRY(load_friends_locked());
  auto it = std::find_if(list.begin(), list.end(), [&](const FriendRecord& f) { return f.account == account; });
  // An unknown account and an unchanged name both answer false without a write.
  if (it == list.end() || it->username == username) return false;
  it->username = std::move(username);
  QUOR_TRY(write_friends_locked(std::move(list)));
  return true;
}

Result<std::optional<FriendRecord>> AppState::forget_friend(std::string_view account) {
  std::lock_guard file_lock(friends_file_mutex_);
  auto list = QUOR_TRY(load_friends_locked());
  auto it = std::find_if(list.begin(), list.end(), [&](const FriendRecord& f) { return f.account == account; });
  if (it == list.end()) return std::optional<FriendRecord>();
  // Copied before the erase, which invalidates the iterator. The erase drops every record of the
  // account, while the caller gets the first.
  FriendRecord removed = *it;
  std::erase_if(list, [&](const FriendRecord& f) { return f.account == account; });
  QUOR_TRY(write_friends_locked(std::move(list)));
  return std::optional<FriendRecord>(std::move(removed));
}

}  // namespace quor::p2p::state
