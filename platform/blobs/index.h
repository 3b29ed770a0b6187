// blobs.db: the SQLite index of the blob store (which blobs exist, complete
// or partial with the groups held, and the tags that keep them), and the
// bytes of the small blobs, kept in it rather than in a file each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/tree.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quor::platform::blobs {

struct IndexRow {
  Hash hash;
  std::uint64_t size = 0;
  bool complete = false;
  GroupRanges held;            // partial blobs only
  bool size_verified = false;  // the last group has been checked
  bool inline_body = false;    // complete, and its bytes are kept in blobs.db
};

// A checked blob of one group whose bytes go into blobs.db.
struct InlineBody {
  Hash hash;
  ByteView bytes;
};

// When a commit reaches the disk: before it returns, or at the next sync()
// (a killed process keeps it either way; a power cut may take the latter).
enum class Durability { kNow, kBehind };

struct Tag {
  std::string name;
  Hash hash;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// How long blobs.db's write-ahead log grows before it is copied back, and
// the size it is cut back to when it starts over.
inline constexpr int kCheckpointPages = 16000;
inline constexpr std::int64_t kLogBytes = std::int64_t{kCheckpointPages} * 4096;

// What blobs.db's page cache may hold, in KiB. Its reads go by hash, spread
// over the file, and SQLite's default of 2 MiB fills with the pages of reads
// made once (every row and tag at open, every body a warm-up opens) and keeps
// them while the process lives; the kernel's cache serves them again.
inline constexpr int kCacheKiB = 512;

// Not thread-safe: the store serialises every call but sync().
class Index {
 public:
  static Result<std::unique_ptr<Index>> open(const std::filesystem::path& file);
  ~Index();

  Result<std::vector<IndexRow>> rows();
  // Writes the row, and the tag with it when given, in one transaction.
  Status put(const IndexRow& row, std::optional<Tag> tag = std::nullopt);
  // Writes every row and tag in one transaction: one commit, one sync.
  Status put_many(std::span<const IndexRow> rows, std::span<const Tag> tags);
  // Lists complete blobs with their bytes, and the tags, in one transaction.
  Status put_bodies(std::span<const InlineBody> bodies, std::span<const Tag> tags, Durability durability);
  // Makes every commit so far durable. It touches only the write-ahead log
  // file, never the connection, so it may run beside the other calls.
  Status sync() const;
  // The bytes of a blob kept in blobs.db.
  Result<Bytes> body(const Hash& hash);
  // The bytes of each, in the order asked, read in one transaction: a read
  // on its own takes and drops the database's read lock every time.
  std::vector<Result<Bytes>> bodies(std::span<const Hash> hashes);
  // Drops the blob's row and its bytes.
  Status remove(const Hash& hash);

  Result<std::vector<Tag>> tags();
  Status set_tag(const std::string& name, const Hash& hash);
  // Whether a tag of that name existed.
  Result<bool> delete_tag(const std::string& name);
  // What the page cache holds now, in bytes.
  std::size_t cache_bytes() const;
  // Empties the page cache: once the start's reads are over, what they left
  // there is read again, when needed, from the kernel's cache.
  void release_memory();

 private:
  Index(sqlite3* db, std::filesystem::path wal_path) : db_(db), wal_path_(std::move(wal_path)) {}
  Status exec(const char* sql);
  Status put_row(const IndexRow& row);
  Status put_tag(const std::string& name, const Hash& hash);
  // Runs `write` at full sync: it returns once what it committed is on
  // disk, as every write does but those put behind.
  template <class Write>
  Status durable(Write write);
  // Runs `writes` in one transaction; rolled back when it fails.
  template <class Writes>
  Status transaction(Writes writes);
  sqlite3* db_;
  const std::filesystem::path wal_path_;
  // Statements run for every message body (reading one: a search reads
  // thousands; adding one), each prepared once: parsing them anew cost as
  // much as running them.
  sqlite3_stmt* kept(const char* sql);
  Status exec_kept(const char* sql);
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};

}  // namespace quor::platform::blobs
