/*
 * Holds the known servers and friends in memory, mirrors them to a JSON file and hands session
 * tokens to the credential store. Lookups take the shared lock and return copies, so callers hold
 * no reference into the book. Once load has handed the registry out, edits go through change,
 * which alters memory under the exclusive lock and then writes a snapshot, so memory can be ahead
 * of the file.
 */
#include "src/standard/registry.h"

#include <algorithm>
#include <mutex>

#include "formats/json/record.h"
#include "src/files.h"
#include "src/logging.h"
#include "src/p2p/state/files.h"

namespace quor::standard {
namespace json = formats::json;

std::unique_ptr<Registry> Registry::load(const std::filesystem::path& data_dir,
                                         std::unique_ptr<Credentials> credentials) {
  std::unique_ptr<Registry> registry(new Registry(data_dir / "standard.json", std::move(credentials)));
  auto text = quor::files::read_file(registry->path_);
  if (!text) return registry;  // a first run has no file
  auto book = json::read<Book>(*text);
  if (!book) {
    logging::warn("quor::standard", "standard.json could not be read; no Standard servers until it can",
                  {{"err", book.error().chain()}});
    p2p::state::set_aside(registry->path_, book.error());
    return registry;
  }
  // Sessions leave the book before it becomes book_, so no later snapshot can write a token back
  // to the file.
  const std::vector<SessionRecord> sessions = std::move(book->sessions);
  book->sessions.clear();
  registry->book_ = std::move(*book);
  if (sessions.empty()) return registry;
  // In file order, so the later session of an instance is the one kept.
  for (const SessionRecord& s : sessions) registry->credentials_->store(s.instance, s.account, s.token);
  // The edit is empty because only the write that change performs is wanted here.
  registry->change([](Book&) {});  // no token stays in the file
  return registry;
}

std::optional<ServerRecord> Registry::server(const core::standard::ServerId& id) const {
  std::shared_lock lock(mutex_);
  auto it = std::ranges::find(book_.servers, id, &ServerRecord::id);
  if (it == book_.servers.end()) return std::nullopt;
  return *it;
}

std::vector<ServerRecord> Registry::servers() const {
  std::shared_lock lock(mutex_);
  return book_.servers;
}

std::optional<FriendRecord> Registry::friend_record(std::string_view account) const {
  std::shared_lock lock(mutex_);
  auto it = std::ranges::find(book_.friends, account, &FriendRecord::account);
  if (it == book_.friends.end()) return std::nullopt;
  return *it;
}

std::vector<FriendRecord> Registry::friends() const {
  std::shared_lock lock(mutex_);
  return book_.friends;
}

std::vector<std::string> Registry::instances() const {
  std::vector<std::string> out;
  {
    std::shared_lock lock(mutex_);
    for (const ServerRecord& s : book_.servers) out.push_back(s.instance);
    for (const FriendRecord& f : book_.friends) out.push_back(f.instance);
  }
  // Sorting comes first because unique only drops neighbours that are equal: b, a, b becomes a, b,
  // b and then a, b.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The shared lock covers the credential store too, since set_session and forget_session alter it
// inside change.
std::optional<std::string> Registry::session(std::string_view instance, std::string_view account) const {
  std::shared_lock lock(mutex_);
  return credentials_->token(instance, account);
}

// Locks are taken in one order, write_mutex_ and then mutex_. The callback runs while both are
// held, so it must not call other Registry methods that lock, or the thread would block on itself.
// The file is written even when the callback altered nothing.
template <class Change>
void Registry::change(Change&& change) {
  // Writes happen in the order of the changes, without holding readers up.
  std::lock_guard writing(write_mutex_);
  Book copy;
  {
    std::unique_lock lock(mutex_);
    change(book_);
    // The snapshot lets the slow file write run after mutex_ is released, while write_mutex_ still
    // keeps a later change from being written first.
    copy = book_;
  }
  if (auto written = write_book(path_, copy); !written) {
    logging::warn("quor::standard", "standard.json could not be written", {{"err", written.error().chain()}});
  }
}

// Adding a known id updates its record in place and clears the removed mark, so a rejoined server
// counts as present again.
void Registry::add_server(const core::standard::ServerId& id, std::string_view instance) {
  change([&](Book& book) {
    auto it = std::ranges::find(book.servers, id, &ServerRecord::id);
    if (it == book.servers.end()) {
      book.servers.push_back({id, std::string(instance), false});
    } else {
      it->instance = instance;
      it->removed = false;
    }
  });
}

bool Registry::mark_removed(const core::standard::ServerId& id) {
  bool newly = false;
  change([&](Book& book) {
    auto it = std::ranges::find(book.servers, id, &ServerRecord::id);
    if (it == book.servers.end()) return;
    // The old mark is read before it is set, so a second call for the same id returns false.
    newly = !it->removed;
    it->removed = true;
  });
  return newly;
}

void Registry::add_friend(std::string_view account, std::string_view instance) {
  change([&](Book& book) {
    // Dropping older records of the account first keeps one per account; the new record goes to
    // the end of the list.
    std::erase_if(book.friends, [&](const FriendRecord& f) { return f.account == account; });
    book.friends.push_back({std::string(account), std::string(instance)});
  });
}

void Registry::set_session(std::string_view instance, std::string_view account, std::string_view token) {
  // Under the write lock, so a forget for an older token cannot land after it.
  change([&](Book&) { credentials_->store(instance, account, token); });
}

void Registry::forget_server(const core::standard::ServerId& id) {
  change([&](Book& book) { std::erase_if(book.servers, [&](const ServerRecord& s) { return s.id == id; }); });
}

bool Registry::forget_friend(std::string_view account) {
  std::size_t dropped = 0;
  change([&](Book& book) {
    dropped = std::erase_if(book.friends, [&](const FriendRecord& f) { return f.account == account; });
  });
  return dropped > 0;
}

void Registry::forget_session(std::string_view instance, std::string_view token) {
  change([&](Book&) { credentials_->forget(instance, token); });
}

// A directory that cannot be created ends the call with that error before anything is written.
// Mode 0600 leaves the file readable and writable by its owner alone.
Status write_book(const std::filesystem::path& path, const Book& book) {
  QUOR_TRY(quor::files::create_dirs(path.parent_path()));
  return quor::files::write_atomically(path, json::write_pretty(book), 0600);
}

}  // namespace quor::standard
