#include "platform/blobs/index.h"

#include "platform/blobs/file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quor::platform::blobs {
namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : owned_(true) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // One the index keeps: reset for its next use, not finalised.
  explicit Statement(sqlite3_stmt* kept) : stmt_(kept), owned_(false) {}
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  bool ok() const { return stmt_ != nullptr; }
  // An empty view binds an empty blob, not NULL: an empty body is a body.
  void bind(int i, ByteView b) {
    if (b.empty()) {
      sqlite3_bind_zeroblob(stmt_, i, 0);
    } else {
      sqlite3_bind_blob(stmt_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  ByteView column_blob(int i) const {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_;
};

Error db_error(sqlite3* db, const char* what) { return Error(std::string(what) + ": " + sqlite3_errmsg(db)); }

Bytes encode_ranges(const GroupRanges& ranges) {
  Bytes out;
  for (const auto& r : ranges.ranges()) {
    for (std::uint64_t v : {r.start, r.end}) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  }
  return out;
}

GroupRanges decode_ranges(ByteView b) {
  GroupRanges out;
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
  };
  for (std::size_t at = 0; at + 16 <= b.size(); at += 16) out.insert(u64(at), u64(at + 8));
  return out;
}

std::optional<Hash> read_hash(ByteView b) {
  if (b.size() != core::blake3::kHashLen) return std::nullopt;
  Hash::Bytes32 bytes;
  std::memcpy(bytes.data(), b.data(), bytes.size());
  return Hash(bytes);
}

}  // namespace

Result<std::unique_ptr<Index>> Index::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error e = db_error(db, "opening blobs.db");
    sqlite3_close(db);
    return fail(e);
  }
  std::filesystem::path wal = file;
  wal += "-wal";
  std::unique_ptr<Index> index(new Index(db, std::move(wal)));
  // Only this user may read the index, whatever the umask; set before the
  // write-ahead log exists, which takes the database file's mode.
  if (::chmod(file.c_str(), 0600) != 0) return fail(Error(std::strerror(errno)).context("opening blobs.db"));
  sqlite3_busy_timeout(db, 5000);
  // WAL. A blob is only marked complete once that mark is on disk: each
  // write a caller waits on runs at full sync (durable()); those put behind
  // wait for sync(). Between writes the connection stays at normal sync,
  // the mode of the bodies put behind, which come with every message
  // written or received: switching for each and back cost a third of
  // their commit.
  QUOR_TRY(index->exec("PRAGMA journal_mode=WAL"));
  QUOR_TRY(index->exec("PRAGMA synchronous=NORMAL"));
  // The log is copied back into the database (both files synced) once it
  // holds kCheckpointPages, and cut back to kLogBytes when it starts over.
  // At SQLite's 1,000 pages a member catching up on a long history spent
  // more time on the copies than on the commits: batches of bodies with
  // random keys write a page or two each, and the same pages again in the
  // next batches, which one copy of a longer log writes once.
  sqlite3_wal_autocheckpoint(db, kCheckpointPages);
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kLogBytes);
  QUOR_TRY(index->exec(limit.c_str()));
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(kCacheKiB);
  QUOR_TRY(index->exec(cache.c_str()));
  QUOR_TRY(index->exec(
      "CREATE TABLE IF NOT EXISTS blobs ("
      "  hash BLOB PRIMARY KEY, size INTEGER NOT NULL, complete INTEGER NOT NULL,"
      "  held BLOB, size_verified INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS tags (name TEXT PRIMARY KEY, hash BLOB NOT NULL) WITHOUT ROWID;"
      // Rows of up to a group each: a rowid table keeps them in order on
      // its pages, where a table without rowid would spill most of them.
      "CREATE TABLE IF NOT EXISTS bodies (hash BLOB PRIMARY KEY, bytes BLOB NOT NULL);"));
  return index;
}

Index::~Index() {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

sqlite3_stmt* Index::kept(const char* sql) {
  auto it = kept_.find(std::string_view(sql));
  if (it != kept_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) return nullptr;
  kept_.emplace(sql, stmt);
  return stmt;
}

Status Index::exec_kept(const char* sql) {
  Statement s(kept(sql));
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return ok();
}

std::size_t Index::cache_bytes() const {
  int used = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return static_cast<std::size_t>(used);
}

void Index::release_memory() { sqlite3_db_release_memory(db_); }

Status Index::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    return fail("updating blobs.db: " + text);
  }
  return ok();
}

Result<std::vector<IndexRow>> Index::rows() {
  // The join reads only the bodies' key index, never their bytes.
  Statement s(db_,
              "SELECT b.hash, b.size, b.complete, b.held, b.size_verified, d.hash IS NOT NULL"
              " FROM blobs b LEFT JOIN bodies d ON d.hash = b.hash");
  if (!s.ok()) return fail(db_error(db_, "reading blobs.db"));
  std::vector<IndexRow> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    auto hash = read_hash(s.column_blob(0));
    if (!hash) continue;  // not ours; never written by this code
    IndexRow row;
    row.hash = *hash;
    row.size = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 1));
    row.complete = sqlite3_column_int(s.get(), 2) != 0;
    row.held = decode_ranges(s.column_blob(3));
    row.size_verified = sqlite3_column_int(s.get(), 4) != 0;
    row.inline_body = row.complete && sqlite3_column_int(s.get(), 5) != 0;
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_, "reading blobs.db"));
  return out;
}

Status Index::put_row(const IndexRow& row) {
  Statement s(kept("INSERT OR REPLACE INTO blobs (hash, size, complete, held, size_verified) VALUES (?,?,?,?,?)"));
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  s.bind(1, row.hash.view());
  s.bind(2, static_cast<std::int64_t>(row.size));
  s.bind(3, std::int64_t{row.complete});
  Bytes held = encode_ranges(row.held);
  s.bind(4, ByteView(held));
  s.bind(5, std::int64_t{row.size_verified});
  if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return ok();
}

template <class Write>
Status Index::durable(Write write) {
  QUOR_TRY(exec_kept("PRAGMA synchronous=FULL"));
  Status written = write();
  // Left at full sync when this fails: slower, never less safe.
  Status restored = exec_kept("PRAGMA synchronous=NORMAL");
  QUOR_TRY(std::move(written));
  return restored;
}

Status Index::put(const IndexRow& row, std::optional<Tag> tag) {
  if (!tag) return durable([&] { return put_row(row); });
  return put_many(std::span(&row, 1), std::span(&*tag, 1));
}

template <class Writes>
Status Index::transaction(Writes writes) {
  // One transaction: each commit costs a sync of the journal.
  QUOR_TRY(exec_kept("BEGIN IMMEDIATE"));
  Status written = writes();
  if (!written) {
    (void)exec("ROLLBACK");
    return written;
  }
  Status committed = exec_kept("COMMIT");
  if (!committed) (void)exec("ROLLBACK");
  return committed;
}

Status Index::put_many(std::span<const IndexRow> rows, std::span<const Tag> tags) {
  return durable([&] {
    return transaction([&]() -> Status {
      for (const IndexRow& row : rows) QUOR_TRY(put_row(row));
      for (const Tag& tag : tags) QUOR_TRY(put_tag(tag.name, tag.hash));
      return ok();
    });
  });
}

Status Index::put_bodies(std::span<const InlineBody> bodies, std::span<const Tag> tags, Durability durability) {
  auto written = [&]() -> Status {
    Statement s(kept("INSERT OR REPLACE INTO bodies (hash, bytes) VALUES (?, ?)"));
    if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
    for (const InlineBody& body : bodies) {
      QUOR_TRY(put_row(IndexRow{body.hash, body.bytes.size(), true, {}, true, true}));
      sqlite3_reset(s.get());
      s.bind(1, body.hash.view());
      s.bind(2, body.bytes);
      if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
    }
    for (const Tag& tag : tags) QUOR_TRY(put_tag(tag.name, tag.hash));
    return ok();
  };
  if (durability == Durability::kNow) return durable([&] { return transaction(written); });
  // In write-ahead mode a commit that is not synced still reaches the log
  // in order, so the database stays whole; only its durability waits.
  return transaction(written);
}

Status Index::sync() const {
  // The log file holds every commit not yet copied into the database, and
  // a copy syncs the log first and the database after: syncing the log
  // makes every commit so far durable. Without one, nothing waits.
  auto log = File::open(wal_path_, File::Mode::kRead);
  if (!log) return std::filesystem::exists(wal_path_) ? Status(fail(log.error())) : ok();
  return log->sync();
}

Result<Bytes> Index::body(const Hash& hash) {
  // Reset when `s` goes: a statement left stepping would hold its read open.
  Statement s(kept("SELECT bytes FROM bodies WHERE hash = ?"));
  if (!s.ok()) return fail(db_error(db_, "reading blobs.db"));
  s.bind(1, hash.view());
  const int rc = s.step();
  if (rc == SQLITE_ROW) {
    const ByteView bytes = s.column_blob(0);
    return Bytes(bytes.begin(), bytes.end());
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_, "reading blobs.db"));
  return fail("that blob is not here");
}

std::vector<Result<Bytes>> Index::bodies(std::span<const Hash> hashes) {
  std::vector<Result<Bytes>> out;
  out.reserve(hashes.size());
  // Without the transaction each read still answers, only slower.
  const bool together = hashes.size() > 1 && exec("BEGIN").has_value();
  for (const Hash& hash : hashes) out.push_back(body(hash));
  if (together) (void)exec("COMMIT");
  return out;
}

Status Index::remove(const Hash& hash) {
  return durable([&] {
    return transaction([&]() -> Status {
      for (const char* sql : {"DELETE FROM blobs WHERE hash = ?", "DELETE FROM bodies WHERE hash = ?"}) {
        Statement s(db_, sql);
        if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
        s.bind(1, hash.view());
        if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
      }
      return ok();
    });
  });
}

Result<std::vector<Tag>> Index::tags() {
  Statement s(db_, "SELECT name, hash FROM tags ORDER BY name");
  if (!s.ok()) return fail(db_error(db_, "reading blobs.db"));
  std::vector<Tag> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    auto hash = read_hash(s.column_blob(1));
    if (!hash) continue;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    out.push_back({name ? name : "", *hash});
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_, "reading blobs.db"));
  return out;
}

Status Index::set_tag(const std::string& name, const Hash& hash) {
  return durable([&] { return put_tag(name, hash); });
}

Status Index::put_tag(const std::string& name, const Hash& hash) {
  Statement s(kept("INSERT OR REPLACE INTO tags (name, hash) VALUES (?, ?)"));
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  s.bind(1, name);
  s.bind(2, hash.view());
  if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return ok();
}

Result<bool> Index::delete_tag(const std::string& name) {
  bool existed = false;
  QUOR_TRY(durable([&]() -> Status {
    Statement s(db_, "DELETE FROM tags WHERE name = ?");
    if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
    s.bind(1, name);
    if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
    existed = sqlite3_changes(db_) > 0;
    return ok();
  }));
  return existed;
}

}  // namespace quor::platform::blobs
