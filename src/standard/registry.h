// The Standard servers and friends this device knows, kept in standard.json
// and rewritten whole after every change, and its session tokens, kept in
// the credential store and never in the file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/standard.h"
#include "formats/standard_file.h"
#include "src/standard/credentials.h"

namespace quor::standard {

class Registry {
 public:
  // Never fails: a missing file gives an empty book; one that cannot be read
  // is moved aside (the next write must not destroy it) and the book starts
  // empty with a warning. Sessions an older file still holds move into the
  // credential store (the later one of an instance wins), and the file is
  // written again at once without them.
  static std::unique_ptr<Registry> load(const std::filesystem::path& data_dir,
                                        std::unique_ptr<Credentials> credentials);

  // Copies, taken under the read lock; the first record of an id wins.
  std::optional<ServerRecord> server(const core::standard::ServerId& id) const;
  std::vector<ServerRecord> servers() const;
  std::optional<FriendRecord> friend_record(std::string_view account) const;
  std::vector<FriendRecord> friends() const;
  // The instances named by server records (removed ones too) and friend
  // records, in byte order, each once.
  std::vector<std::string> instances() const;
  // The session token this device holds on the instance for the account.
  std::optional<std::string> session(std::string_view instance, std::string_view account) const;
  // Whether sessions outlive this run (a credential store answered).
  bool sessions_last() const { return credentials_->lasting(); }

  // Each changes the lists under the write lock, then writes the file; a
  // failed write is logged and the change stays in memory.
  void add_server(const core::standard::ServerId& id, std::string_view instance);
  // True only when a record of that id was found not yet marked removed.
  bool mark_removed(const core::standard::ServerId& id);
  void add_friend(std::string_view account, std::string_view instance);
  // One session per instance, whatever its account.
  void set_session(std::string_view instance, std::string_view account, std::string_view token);
  void forget_server(const core::standard::ServerId& id);
  // Whether a record of that account existed.
  bool forget_friend(std::string_view account);
  // Only while the instance's session still holds this token.
  void forget_session(std::string_view instance, std::string_view token);

 private:
  Registry(std::filesystem::path path, std::unique_ptr<Credentials> credentials)
      : path_(std::move(path)), credentials_(std::move(credentials)) {}
  template <class Change>
  void change(Change&& change);

  std::filesystem::path path_;
  std::mutex write_mutex_;
  mutable std::shared_mutex mutex_;
  Book book_;  // its sessions always empty
  std::unique_ptr<Credentials> credentials_;
};

// Writes the book in the pretty form through "standard.json.partial", private
// to the user, then moves it over the file.
Status write_book(const std::filesystem::path& path, const Book& book);

}  // namespace quor::standard
