// The Standard servers, friends and sessions this device knows, kept in
// standard.json and rewritten whole after every change.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/standard.h"
#include "formats/standard_file.h"

namespace quor::standard {

class Registry {
 public:
  // Never fails: a missing file gives an empty book; one that cannot be read
  // is moved aside (the next write must not destroy it) and the book starts
  // empty with a warning.
  static std::unique_ptr<Registry> load(const std::filesystem::path& data_dir);

  // Copies, taken under the read lock.
  std::optional<ServerRecord> server(const core::standard::ServerId& id) const;
  std::optional<FriendRecord> friend_record(std::string_view account) const;
  Book book() const;
  // The session token this device holds on the instance for the account.
  std::optional<std::string> session(std::string_view instance, std::string_view account) const;

  // Each changes the lists under the write lock, then writes the file; a
  // failed write is logged and the change stays in memory.
  void add_server(const core::standard::ServerId& id, std::string_view instance);
  // Whether an entry with that id existed.
  bool mark_removed(const core::standard::ServerId& id);
  void add_friend(std::string_view account, std::string_view instance);
  // One session per instance, whatever its account.
  void set_session(std::string_view instance, std::string_view account, std::string_view token);
  void forget_server(const core::standard::ServerId& id);
  void forget_friend(std::string_view account);
  void forget_session(std::string_view instance, std::string_view token);

 private:
  explicit Registry(std::filesystem::path path) : path_(std::move(path)) {}
  template <class Change>
  void change(Change&& change);

  std::filesystem::path path_;
  std::mutex write_mutex_;
  mutable std::shared_mutex mutex_;
  Book book_;
};

// Writes the book in the pretty form through "standard.json.partial", private
// to the user since it holds session tokens, then moves it over the file.
Status write_book(const std::filesystem::path& path, const Book& book);

}  // namespace quor::standard
