#include "platform/blobs/index.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quor::platform::blobs {
namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  bool ok() const { return stmt_ != nullptr; }
  void bind(int i, ByteView b) { sqlite3_bind_blob(stmt_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); }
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
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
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
  std::unique_ptr<Index> index(new Index(db));
  // Only this user may read the index, whatever the umask; set before the
  // write-ahead log exists, which takes the database file's mode.
  if (::chmod(file.c_str(), 0600) != 0) return fail(Error(std::strerror(errno)).context("opening blobs.db"));
  sqlite3_busy_timeout(db, 5000);
  // WAL with full sync: a blob is only marked complete once that mark is on disk.
  QUOR_TRY(index->exec("PRAGMA journal_mode=WAL"));
  QUOR_TRY(index->exec("PRAGMA synchronous=FULL"));
  QUOR_TRY(index->exec(
      "CREATE TABLE IF NOT EXISTS blobs ("
      "  hash BLOB PRIMARY KEY, size INTEGER NOT NULL, complete INTEGER NOT NULL,"
      "  held BLOB, size_verified INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS tags (name TEXT PRIMARY KEY, hash BLOB NOT NULL) WITHOUT ROWID;"));
  return index;
}

Index::~Index() { sqlite3_close(db_); }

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
  Statement s(db_, "SELECT hash, size, complete, held, size_verified FROM blobs");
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
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_, "reading blobs.db"));
  return out;
}

Status Index::put_row(const IndexRow& row) {
  Statement s(db_, "INSERT OR REPLACE INTO blobs (hash, size, complete, held, size_verified) VALUES (?,?,?,?,?)");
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

Status Index::put(const IndexRow& row, std::optional<Tag> tag) {
  if (!tag) return put_row(row);
  return put_many(std::span(&row, 1), std::span(&*tag, 1));
}

Status Index::put_many(std::span<const IndexRow> rows, std::span<const Tag> tags) {
  // One transaction: each commit costs a sync of the journal.
  QUOR_TRY(exec("BEGIN IMMEDIATE"));
  auto written = [&]() -> Status {
    for (const IndexRow& row : rows) QUOR_TRY(put_row(row));
    for (const Tag& tag : tags) QUOR_TRY(set_tag(tag.name, tag.hash));
    return ok();
  }();
  if (!written) {
    (void)exec("ROLLBACK");
    return written;
  }
  Status committed = exec("COMMIT");
  if (!committed) (void)exec("ROLLBACK");
  return committed;
}

Status Index::remove(const Hash& hash) {
  Statement s(db_, "DELETE FROM blobs WHERE hash = ?");
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  s.bind(1, hash.view());
  if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return ok();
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
  Statement s(db_, "INSERT OR REPLACE INTO tags (name, hash) VALUES (?, ?)");
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  s.bind(1, name);
  s.bind(2, hash.view());
  if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return ok();
}

Result<bool> Index::delete_tag(const std::string& name) {
  Statement s(db_, "DELETE FROM tags WHERE name = ?");
  if (!s.ok()) return fail(db_error(db_, "updating blobs.db"));
  s.bind(1, name);
  if (s.step() != SQLITE_DONE) return fail(db_error(db_, "updating blobs.db"));
  return sqlite3_changes(db_) > 0;
}

}  // namespace quor::platform::blobs
