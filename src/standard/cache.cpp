/*
 * Keeps a local SQLite copy of servers, channels, members, messages, reactions and files, and for
 * each instance the last sequence number stored. Every public call becomes one transaction on a
 * pooled connection: Cache::read or Cache::write gets the database, opened on first use, and runs
 * a body against a Connection. Records are JSON values under slash-separated keys, so one server
 * or channel is one contiguous key range. Messages have a second table from id to full key, and
 * the code that stores or deletes messages keeps the two in step. Failures are logged and never
 * reach the caller, who gets an empty answer instead.
 */
#include "src/standard/cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "src/files.h"
#include "src/logging.h"
#include "src/standard/cache_rows.h"
#include "src/standard/client.h"

namespace quor::standard::cache {
namespace {

namespace json = formats::json;
namespace event = core::standard::event;
using core::standard::ServerId;

constexpr std::string_view kTarget = "quor::standard::cache";

// The values index both kTableNames and the connection's statement slots, so the two lists must
// keep the same order; kTables is the count and must stay last.
enum Table : std::size_t { kServers, kChannels, kMembers, kMessages, kMessageKeys, kReactions, kFiles, kSeq, kTables };
constexpr std::array<std::string_view, kTables> kTableNames = {
    "servers", "channels", "members", "messages", "message-keys", "reactions", "files", "seq"};

// Keys and values are blobs, so keys compare bytewise whatever their text;
// "seq" holds its numbers as integers, read back as unsigned.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS "servers"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "channels"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "members"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "messages"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "message-keys"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "reactions"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "files"(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS "seq"(k BLOB PRIMARY KEY, v INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// The statements every table has, prepared on first use.
enum Op : std::size_t { kGet, kPut, kRemove, kScan, kScanBack, kRemoveRange, kOps };

// Table names cannot be bound as parameters, so they are joined into the text, quoted because
// "message-keys" contains a hyphen. Ranges include their start and exclude their end.
std::string sql_for(Table table, Op op) {
  std::string t = "\"" + std::string(kTableNames[table]) + "\"";
  switch (op) {
    case kGet: return "SELECT v FROM " + t + " WHERE k = ?1";
    case kPut: return "INSERT OR REPLACE INTO " + t + "(k, v) VALUES(?1, ?2)";
    case kRemove: return "DELETE FROM " + t + " WHERE k = ?1";
    case kScan: return "SELECT k, v FROM " + t + " WHERE k >= ?1 AND k < ?2 ORDER BY k";
    case kScanBack: return "SELECT k, v FROM " + t + " WHERE k >= ?1 AND k < ?2 ORDER BY k DESC LIMIT ?3";
    case kRemoveRange: return "DELETE FROM " + t + " WHERE k >= ?1 AND k < ?2";
    case kOps: break;
  }
  return {};
}

// The index entries of a server (keys in ?1..?2) that point into one of its
// channels (values in ?3..?4).
constexpr const char* kRemoveIndexInto =
    "DELETE FROM \"message-keys\" WHERE k >= ?1 AND k < ?2 AND v >= ?3 AND v < ?4";

// One use of a prepared statement; reset for the next use when it goes.
class Statement {
 public:
  // Borrows a statement that the Connection owns. The reset on destruction ends any read still in
  // progress, without which the transaction's commit could be held up. Old bindings survive a
  // reset, so each use must bind every parameter again.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() { sqlite3_reset(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Bound without a copy: the text outlives the statement's use.
  void bind(int i, std::string_view text) {
    // An empty view may have a null data pointer, which SQLite would bind as NULL: that matches no
    // key and breaks the NOT NULL on values. The "" makes it a blob of length zero.
    sqlite3_bind_blob(stmt_, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  // SQLite integers are signed, so numbers above 2^63-1 are stored as negative ones and u64()
  // casts them back: 18446744073709551615 is kept as -1 and reads back whole.
  void bind(int i, std::uint64_t n) { sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(n)); }

  // True for a row, false when done.
  Result<bool> step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
  }
  // One step carries an insert or delete to its end, so there is no loop.
  Status run() {
    QUOR_TRY(step());
    return ok();
  }
  // The view points into SQLite's memory and dies at the next step or reset; whatever must last
  // longer has to be copied. A blob of length zero comes back as a null pointer and gives an empty
  // view.
  std::string_view text(int col) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
  }
  std::uint64_t u64(int col) { return static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, col)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied before being freed.
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(text);
  }
  return ok();
}

// One connection to the file with its prepared statements. Used by one
// operation at a time; the operations below run inside its transaction.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path) {
    std::unique_ptr<Connection> c(new Connection);
    // NOMUTEX leaves out SQLite's own locking, so a connection must never be used by two threads
    // at once; the pool sees to that by handing it to one operation. Without a CREATE flag the
    // file must already exist, which create_private ensures.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    // A failed open usually still yields a handle. It is already stored in `c`, so its error can
    // be read and the destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &c->db_, flags, nullptr) != SQLITE_OK) {
      return fail(c->db_ ? sqlite3_errmsg(c->db_) : "out of memory");
    }
    // Writers queue on the cache's own mutex; the wait covers a checkpoint
    // or another process holding the file.
    sqlite3_busy_timeout(c->db_, 5000);
    // Unlike the journal mode, this setting belongs to the connection and not to the file, so it
    // is made at every open. With a write-ahead log a power cut may lose the latest commits but
    // does not corrupt the database.
    QUOR_TRY(exec(c->db_, "PRAGMA synchronous=NORMAL"));
    return c;
  }
  ~Connection() {
    // Slots that were never prepared are null, which sqlite3_finalize ignores.
    for (auto& ops : stmts_)
      for (sqlite3_stmt* s : ops) sqlite3_finalize(s);
    sqlite3_finalize(remove_index_into_);
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  // IMMEDIATE takes the write lock at the start. A body that reads before it writes, as
  // put_message does, would otherwise have to upgrade its lock midway, which can fail as busy.
  Status begin(bool writing) { return exec(db_, writing ? "BEGIN IMMEDIATE" : "BEGIN"); }
  // Commits when `body` succeeded; otherwise, or when the commit fails, the
  // transaction is dropped whole.
  Status end(Status body) {
    if (body) body = exec(db_, "COMMIT");
    // SQLite may have rolled back by itself after some errors, so ROLLBACK is sent only while a
    // transaction is still open. Its own failure is ignored here because idle() shows it and the
    // pool then drops the connection.
    if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
    return body;
  }
  // Whether the connection is back outside any transaction and fit for reuse.
  bool idle() const { return sqlite3_get_autocommit(db_) != 0; }

  // A missing row gives an empty optional, which differs both from an error and from a row whose
  // value is empty.
  Result<std::optional<std::string>> get(Table t, std::string_view key) {
    Statement s(db_, QUOR_TRY(statement(t, kGet)));
    s.bind(1, key);
    if (!QUOR_TRY(s.step())) return std::optional<std::string>();
    return std::optional<std::string>(std::string(s.text(0)));
  }
  Result<std::optional<std::uint64_t>> get_number(Table t, std::string_view key) {
    Statement s(db_, QUOR_TRY(statement(t, kGet)));
    s.bind(1, key);
    if (!QUOR_TRY(s.step())) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(s.u64(0));
  }
  template <class Value>
  Status put(Table t, std::string_view key, const Value& value) {
    Statement s(db_, QUOR_TRY(statement(t, kPut)));
    s.bind(1, key);
    s.bind(2, value);
    return s.run();
  }
  Status remove(Table t, std::string_view key) {
    Statement s(db_, QUOR_TRY(statement(t, kRemove)));
    s.bind(1, key);
    return s.run();
  }
  Status remove_range(Table t, const Range& range) {
    Statement s(db_, QUOR_TRY(statement(t, kRemoveRange)));
    s.bind(1, range.start);
    s.bind(2, range.end);
    return s.run();
  }
  // Deletes by key and by value at once, which the per-table statements cannot do, hence the
  // separate slot, also prepared on first use.
  Status remove_index_into(const Range& keys, const Range& values) {
    if (!remove_index_into_) QUOR_TRY(prepare(kRemoveIndexInto, remove_index_into_));
    Statement s(db_, remove_index_into_);
    s.bind(1, keys.start);
    s.bind(2, keys.end);
    s.bind(3, values.start);
    s.bind(4, values.end);
    return s.run();
  }
  // Calls visit(key, value) for each entry of the range in key order.
  template <class Visit>
  Status scan(Table t, const Range& range, Visit&& visit) {
    Statement s(db_, QUOR_TRY(statement(t, kScan)));
    s.bind(1, range.start);
    s.bind(2, range.end);
    while (QUOR_TRY(s.step())) visit(s.text(0), s.text(1));
    return ok();
  }
  // The same for the last `limit` entries of the range, newest first.
  template <class Visit>
  Status scan_back(Table t, const Range& range, std::uint64_t limit, Visit&& visit) {
    Statement s(db_, QUOR_TRY(statement(t, kScanBack)));
    s.bind(1, range.start);
    s.bind(2, range.end);
    // SQLite reads a negative LIMIT as no limit, so a count above 2^63-1 simply returns the whole
    // range.
    s.bind(3, limit);
    while (QUOR_TRY(s.step())) visit(s.text(0), s.text(1));
    return ok();
  }

 private:
  Connection() = default;

  Status prepare(const char* sql, sqlite3_stmt*& slot) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      // The slot is left null after a failure, so the next use prepares it afresh.
      sqlite3_finalize(slot);
      slot = nullptr;
      return fail(sqlite3_errmsg(db_));
    }
    return ok();
  }
  Result<sqlite3_stmt*> statement(Table t, Op op) {
    sqlite3_stmt*& slot = stmts_[t][op];
    if (!slot) QUOR_TRY(prepare(sql_for(t, op).c_str(), slot));
    return slot;
  }

  sqlite3* db_ = nullptr;
  std::array<std::array<sqlite3_stmt*, kOps>, kTables> stmts_{};
  sqlite3_stmt* remove_index_into_ = nullptr;
};

// Creates the file private to the user (whatever the umask, and an existing
// file is brought back to it); the write-ahead log and shared-memory files
// the database makes beside it take the same mode.
Status create_private(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, quor::files::kPrivateFile);
  if (fd < 0) return fail(quor::files::os_error(errno));
  // The outcome, with its errno, is taken before close() can overwrite it.
  Status made = ::fchmod(fd, quor::files::kPrivateFile) == 0 ? ok() : fail(quor::files::os_error(errno));
  ::close(fd);
  return made;
}

// Text that does not decode counts as no record, so one bad row cannot fail a whole listing.
template <class T>
std::optional<T> parse(std::string_view text) {
  auto value = json::read<T>(text);
  if (!value) return std::nullopt;
  return *std::move(value);
}

// Upper-case digits are refused, so a hash has one spelling and therefore one key.
bool is_blob_hash(std::string_view hash) {
  return hash.size() == 64 &&
         std::ranges::all_of(hash, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Server and channel come first so that a channel's reactions form one range, and
// event::MessageDeleted relies on the message being the third part. An account has at most one row
// per emoji on a message.
std::string reaction_key(const ServerId& server, const core::standard::Reaction& r) {
  return key_of({server.as_str(), r.channel_id, r.message_id, r.emoji, r.account});
}

// Stores one message and keeps its index entry pointing at it; a copy under
// an older key (another time or channel) goes.
Status put_message(Connection& c, const ServerId& server, const core::standard::Message& m) {
  std::string key = message_key(server, m.channel_id, m.timestamp_ms, m.id);
  std::string index = key_of({server.as_str(), m.id});
  auto older = QUOR_TRY(c.get(kMessageKeys, index));
  QUOR_TRY(c.put(kMessageKeys, index, key));
  // The timestamp is part of the key, so a message whose time changed gets a new row. Unless the
  // old one is removed it would be listed twice, and the index would no longer lead to it.
  if (older && *older != key) QUOR_TRY(c.remove(kMessages, *older));
  return c.put(kMessages, key, json::write(m));
}

// The table changes of one event about a server; the kinds that change no
// table fall to the last overload.
struct Fold {
  Connection& c;
  const ServerId& server;

  Status operator()(const core::standard::Server& s) { return c.put(kServers, server.as_str(), json::write(s)); }
  Status operator()(const core::standard::Channel& ch) {
    return c.put(kChannels, key_of({server.as_str(), ch.id}), json::write(ch));
  }
  Status operator()(const event::ChannelDeleted& e) {
    QUOR_TRY(c.remove(kChannels, key_of({server.as_str(), e.channel_id})));
    Range channel = prefix_range(prefix_of({server.as_str(), e.channel_id}));
    QUOR_TRY(c.remove_range(kMessages, channel));
    QUOR_TRY(c.remove_range(kReactions, channel));
    // Index keys hold the server and message id but no channel, so a key range cannot pick them
    // out. Their values are message keys, which begin with the channel's prefix: the entry s/m1
    // with value s/c/.../m1 lies in the value range from "s/c/" up to "s/c0".
    return c.remove_index_into(prefix_range(prefix_of({server.as_str()})), channel);
  }
  Status operator()(const core::standard::Member& m) {
    return c.put(kMembers, key_of({server.as_str(), m.account}), json::write(m));
  }
  Status operator()(const event::MemberRemoved& e) {
    return c.remove(kMembers, key_of({server.as_str(), e.account}));
  }
  Status operator()(const core::standard::Message& m) { return put_message(c, server, m); }
  Status operator()(const event::MessageDeleted& e) {
    std::string index = key_of({server.as_str(), e.message_id});
    // The message's row key also holds its channel and time, so it is looked up in the index, and
    // this must happen before the index entry goes. With no entry, just the reactions are removed.
    auto key = QUOR_TRY(c.get(kMessageKeys, index));
    QUOR_TRY(c.remove(kMessageKeys, index));
    if (key) QUOR_TRY(c.remove(kMessages, *key));
    // The reactions go whatever channel they were filed under: every key of
    // the server whose third part (server/channel/message/...) is the message.
    const std::string message = client::segment(e.message_id);
    // Keys are copied out and deleted after the scan, because changing a table while a query walks
    // it leaves undefined which rows the query still sees.
    std::vector<std::string> doomed;
    QUOR_TRY(c.scan(kReactions, prefix_range(prefix_of({server.as_str()})), [&](std::string_view k, std::string_view) {
      std::size_t first = k.find('/');
      std::size_t second = k.find('/', first + 1);
      if (second == std::string_view::npos) return;
      std::size_t third = k.find('/', second + 1);
      // For s/c/m/e/a the slashes are at 1, 3 and 5, so this takes one character from position 4,
      // "m". It is compared with the segment form of the id, since that is what keys contain.
      if (k.substr(second + 1, third - second - 1) == message) doomed.emplace_back(k);
    }));
    for (const std::string& k : doomed) QUOR_TRY(c.remove(kReactions, k));
    return ok();
  }
  Status operator()(const event::ReactionChanged& e) {
    std::string key = reaction_key(server, e.reaction);
    // The key depends only on who reacted to what, so receiving the same change twice leaves the
    // same table.
    return e.on ? c.put(kReactions, key, json::write(e.reaction)) : c.remove(kReactions, key);
  }
  template <class Other>
  Status operator()(const Other&) {
    return ok();
  }
};

}  // namespace

std::string key_of(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (std::string_view part : parts) {
    if (!key.empty()) key += '/';
    key += client::segment(part);
  }
  return key;
}

// The closing slash keeps neighbours apart: the prefix "s/c/" does not match keys under "s/c2/",
// while "s/c" would.
std::string prefix_of(std::initializer_list<std::string_view> parts) { return key_of(parts) + '/'; }

// The prefix must not be empty and must end in "/", as prefix_of makes it. "s/c/" becomes the
// range from "s/c/" up to but not including "s/c0", which holds exactly the keys starting with
// "s/c/".
Range prefix_range(std::string_view prefix) {
  Range range{std::string(prefix), std::string(prefix)};
  range.end.back() = '0';  // the byte after "/"
  return range;
}

std::string message_key(const ServerId& server, std::string_view channel, std::uint64_t timestamp_ms,
                        std::string_view id) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room. Padding to that
  // width makes byte order equal time order: 900 and 1500 become 17 zeros then 900 and 16 zeros
  // then 1500, whereas unpadded "900" would sort after "1500". Equal times are ordered by id.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, timestamp_ms);
  std::size_t n = static_cast<std::size_t>(end - digits);
  std::string key = prefix_of({server.as_str(), channel});
  key.append(sizeof digits - n, '0');
  key.append(digits, n);
  key += '/';
  key += client::segment(id);
  return key;
}

// The open file: a pool of connections, one per operation in flight, so that
// reads run side by side on their own snapshots while writes take turns.
class Cache::Database {
 public:
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path) {
    // Must come before the first connection, which does not create the file itself.
    QUOR_TRY(create_private(path));
    auto first = QUOR_TRY(Connection::open(path));
    // Write-ahead logging lets readers keep their snapshot while one writer commits. The mode is
    // stored in the file, so later connections of the pool find it set.
    QUOR_TRY(exec(first->db(), "PRAGMA journal_mode=WAL"));
    QUOR_TRY(exec(first->db(), kSchema));
    std::unique_ptr<Database> db(new Database(path));
    db->idle_.push_back(std::move(first));
    return db;
  }

  template <class T, class Body>
  Result<T> read(Body&& body) {
    auto c = QUOR_TRY(take());
    // The inner lambda catches the early returns of QUOR_TRY, so the connection goes back to the
    // pool on every returned outcome. The transaction gives a body with several lookups one
    // consistent snapshot.
    Result<T> out = [&]() -> Result<T> {
      QUOR_TRY(c->begin(false));
      Result<T> value = body(*c);
      Status ended = c->end(value ? ok() : Status(fail(value.error())));
      if (!ended) return fail(ended.error());
      return value;
    }();
    give_back(std::move(c));
    return out;
  }

  template <class Body>
  Status write(Body&& body) {
    // One writer at a time: the next one waits here rather than polling the
    // database's lock.
    std::lock_guard writing(write_mutex_);
    // Taken after the mutex, so a waiting writer does not tie up a pooled connection. The mutex is
    // held until the commit or rollback is done.
    auto c = QUOR_TRY(take());
    Status out = c->begin(true);
    if (out) out = c->end(body(*c));
    give_back(std::move(c));
    return out;
  }

 private:
  explicit Database(std::filesystem::path path) : path_(std::move(path)) {}

  Result<std::unique_ptr<Connection>> take() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    // Opened outside the pool lock, so a slow open does not block others. The pool has no fixed
    // cap, but it grows only when no connection is idle, so it stays within the peak number of
    // simultaneous operations.
    return Connection::open(path_);
  }
  void give_back(std::unique_ptr<Connection> c) {
    if (!c->idle()) return;  // stuck in a transaction it could not end: closed
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(std::move(c));
  }

  std::filesystem::path path_;
  std::mutex write_mutex_;
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Held through a pointer because a once_flag cannot be moved while a Cache can. A Cache that has
// been moved from has no Opening and must not be used.
struct Cache::Opening {
  std::filesystem::path path;
  std::once_flag once;
  std::unique_ptr<Database> db;
};

Cache::Cache(std::filesystem::path path) : opening_(std::make_unique<Opening>()) {
  opening_->path = std::move(path);
}
Cache::Cache(Cache&&) noexcept = default;
Cache& Cache::operator=(Cache&&) noexcept = default;
Cache::~Cache() = default;

// Touches no file; the database is opened by the first read or write.
Cache Cache::open(const std::filesystem::path& path) { return Cache(path); }

Cache::Database* Cache::db() const {
  // A failed open returns normally, so call_once counts it as done. It is logged once and not
  // tried again for the life of this Cache: reads then give empty answers and writes do nothing.
  std::call_once(opening_->once, [&] {
    auto db = Database::open(opening_->path);
    if (!db) {
      logging::warn(kTarget, "the Standard cache could not be opened; going without",
                    {{"err", db.error().chain()}, {"path", opening_->path.string()}});
      return;
    }
    opening_->db = *std::move(db);
  });
  return opening_->db.get();
}

// The caller cannot tell a failed read from a record that is absent; both give `empty`.
template <class T, class Body>
T Cache::read(T empty, Body&& body) const {
  Database* database = db();
  if (!database) return empty;
  auto value = database->read<T>(std::forward<Body>(body));
  if (!value) {
    logging::warn(kTarget, "the Standard cache could not be read", {{"err", value.error().chain()}});
    return empty;
  }
  return *std::move(value);
}

template <class Body>
void Cache::write(Body&& body) const {
  Database* database = db();
  if (!database) return;
  if (auto written = database->write(std::forward<Body>(body)); !written) {
    logging::warn(kTarget, "the Standard cache could not be written", {{"err", written.error().chain()}});
  }
}

void Cache::put_server(const core::standard::Server& server) const {
  // Rows in "servers" use the plain id as key, without the segment step of key_of, and every
  // lookup and removal must do the same.
  write([&](Connection& c) { return c.put(kServers, server.id.as_str(), json::write(server)); });
}

void Cache::put_channel(const ServerId& server, const core::standard::Channel& channel) const {
  write([&](Connection& c) { return Fold{c, server}(channel); });
}

// Replaces the whole list: channels not in `channels` disappear, and an empty span leaves none.
// Clearing and refilling share a transaction, so readers never see the gap and a failure keeps the
// old list.
void Cache::put_channels(const ServerId& server, std::span<const core::standard::Channel> channels) const {
  write([&](Connection& c) -> Status {
    QUOR_TRY(c.remove_range(kChannels, prefix_range(prefix_of({server.as_str()}))));
    Fold fold{c, server};
    for (const auto& channel : channels) QUOR_TRY(fold(channel));
    return ok();
  });
}

void Cache::put_members(const ServerId& server, std::span<const core::standard::Member> members) const {
  write([&](Connection& c) -> Status {
    QUOR_TRY(c.remove_range(kMembers, prefix_range(prefix_of({server.as_str()}))));
    Fold fold{c, server};
    for (const auto& member : members) QUOR_TRY(fold(member));
    return ok();
  });
}

// Adds or updates and clears nothing, since a batch may be just part of a channel. If one message
// fails, the whole batch is dropped.
void Cache::put_messages(const ServerId& server, std::span<const core::standard::Message> messages) const {
  write([&](Connection& c) -> Status {
    for (const auto& message : messages) QUOR_TRY(put_message(c, server, message));
    return ok();
  });
}

void Cache::put_reactions(const ServerId& server, std::string_view channel,
                          std::span<const core::standard::Reaction> reactions) const {
  write([&](Connection& c) -> Status {
    // Clears this channel's range first, so reactions missing from the new list go. Rows are then
    // filed under each reaction's own channel_id, which should be `channel` for the next
    // replacement to find them.
    QUOR_TRY(c.remove_range(kReactions, prefix_range(prefix_of({server.as_str(), channel}))));
    for (const auto& r : reactions) QUOR_TRY(c.put(kReactions, reaction_key(server, r), json::write(r)));
    return ok();
  });
}

// When no entry has a valid hash, an empty span included, this returns without opening the
// database or taking the write lock.
void Cache::put_files(const ServerId& server, std::span<const KnownFile> files) const {
  // A hash that is not one could step out of its key (or a path built from
  // it later); such a record is left out.
  if (std::ranges::none_of(files, [](const KnownFile& f) { return is_blob_hash(f.attachment.blob_hash); })) return;
  write([&](Connection& c) -> Status {
    for (const KnownFile& f : files) {
      if (!is_blob_hash(f.attachment.blob_hash)) continue;
      QUOR_TRY(c.put(kFiles, key_of({server.as_str(), f.attachment.blob_hash}), json::write(f)));
    }
    return ok();
  });
}

void Cache::forget_server(const ServerId& server) const {
  write([&](Connection& c) -> Status {
    // The server's own key has no trailing slash, so it lies outside the range below and is
    // removed by itself. Sequence numbers are kept per instance, not per server, and stay.
    QUOR_TRY(c.remove(kServers, server.as_str()));
    Range below = prefix_range(prefix_of({server.as_str()}));
    for (Table t : {kChannels, kMembers, kMessages, kReactions, kFiles}) QUOR_TRY(c.remove_range(t, below));
    return c.remove_range(kMessageKeys, below);
  });
}

std::optional<core::standard::Server> Cache::server(const ServerId& server) const {
  using Answer = std::optional<core::standard::Server>;
  return read(Answer(), [&](Connection& c) -> Result<Answer> {
    auto text = QUOR_TRY(c.get(kServers, server.as_str()));
    return text ? parse<core::standard::Server>(*text) : Answer();
  });
}

namespace {

// Every entry of one prefix that reads as a T, in key order.
template <class T>
Result<std::vector<T>> list(Connection& c, Table t, const Range& range) {
  std::vector<T> out;
  QUOR_TRY(c.scan(t, range, [&](std::string_view, std::string_view value) {
    if (auto record = parse<T>(value)) out.push_back(*std::move(record));
  }));
  return out;
}

}  // namespace

std::vector<core::standard::Channel> Cache::channels(const ServerId& server) const {
  using Answer = std::vector<core::standard::Channel>;
  return read(Answer(), [&](Connection& c) {
    return list<core::standard::Channel>(c, kChannels, prefix_range(prefix_of({server.as_str()})));
  });
}

std::vector<core::standard::Member> Cache::members(const ServerId& server) const {
  using Answer = std::vector<core::standard::Member>;
  return read(Answer(), [&](Connection& c) {
    return list<core::standard::Member>(c, kMembers, prefix_range(prefix_of({server.as_str()})));
  });
}

std::optional<core::standard::Message> Cache::message(const ServerId& server, std::string_view message_id) const {
  using Answer = std::optional<core::standard::Message>;
  return read(Answer(), [&](Connection& c) -> Result<Answer> {
    // Both lookups run in one transaction, so a message re-filed under a new key between them is
    // still found.
    auto key = QUOR_TRY(c.get(kMessageKeys, key_of({server.as_str(), message_id})));
    if (!key) return Answer();
    auto text = QUOR_TRY(c.get(kMessages, *key));
    return text ? parse<core::standard::Message>(*text) : Answer();
  });
}

std::vector<core::standard::Message> Cache::messages(const ServerId& server, std::string_view channel,
                                                     const std::optional<Before>& before, std::size_t max) const {
  using Answer = std::vector<core::standard::Message>;
  if (max == 0) return {};
  return read(Answer(), [&](Connection& c) -> Result<Answer> {
    Range range = prefix_range(prefix_of({server.as_str(), channel}));
    // The end of a range is exclusive, so the message named by `before` is left out. With messages
    // at 100, 200 and 300, `before` at 300 and `max` 2, the scan visits 200 then 100, and the
    // reversal below returns 100, 200.
    if (before) range.end = message_key(server, channel, before->timestamp_ms, before->message_id);
    Answer out;
    // Entries that do not parse still count towards `max`.
    QUOR_TRY(c.scan_back(kMessages, range, max, [&](std::string_view, std::string_view value) {
      if (auto m = parse<core::standard::Message>(value)) out.push_back(*std::move(m));
    }));
    std::ranges::reverse(out);
    return out;
  });
}

std::vector<core::standard::Reaction> Cache::reactions(const ServerId& server, std::string_view channel) const {
  using Answer = std::vector<core::standard::Reaction>;
  return read(Answer(), [&](Connection& c) {
    return list<core::standard::Reaction>(c, kReactions, prefix_range(prefix_of({server.as_str(), channel})));
  });
}

std::optional<KnownFile> Cache::file(const ServerId& server, std::string_view blob_hash) const {
  using Answer = std::optional<KnownFile>;
  if (!is_blob_hash(blob_hash)) return std::nullopt;
  return read(Answer(), [&](Connection& c) -> Result<Answer> {
    auto text = QUOR_TRY(c.get(kFiles, key_of({server.as_str(), blob_hash})));
    return text ? parse<KnownFile>(*text) : Answer();
  });
}

// None means that no number was stored for this instance or that the read failed. Zero does not
// occur, because apply and skip both leave it out.
std::optional<std::uint64_t> Cache::seq(std::string_view instance) const {
  using Answer = std::optional<std::uint64_t>;
  return read(Answer(), [&](Connection& c) { return c.get_number(kSeq, instance); });
}

void Cache::apply(std::string_view instance, const core::standard::Frame& frame) const {
  // The event and its number are committed together, so a stored number never runs ahead of the
  // tables: if the fold fails, neither is kept. A frame without a server still moves the number
  // on. The number is overwritten without comparison, so frames must be applied in order.
  write([&](Connection& c) -> Status {
    if (frame.server) {
      Fold fold{c, *frame.server};
      QUOR_TRY(std::visit(fold, frame.event));
    }
    if (frame.seq != 0) QUOR_TRY(c.put(kSeq, instance, frame.seq));
    return ok();
  });
}

// Moves the number on without changing any other table.
void Cache::skip(std::string_view instance, std::uint64_t seq) const {
  if (seq == 0) return;
  write([&](Connection& c) -> Status { return c.put(kSeq, instance, seq); });
}

}  // namespace quor::standard::cache
