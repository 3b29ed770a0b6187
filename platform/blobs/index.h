// blobs.db: the SQLite index of the blob store (which blobs exist, complete
// or partial with the groups held, and the tags that keep them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/tree.h"

struct sqlite3;

namespace quor::platform::blobs {

struct IndexRow {
  Hash hash;
  std::uint64_t size = 0;
  bool complete = false;
  GroupRanges held;            // partial blobs only
  bool size_verified = false;  // the last group has been checked
};

struct Tag {
  std::string name;
  Hash hash;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Not thread-safe: the store serialises every call.
class Index {
 public:
  static Result<std::unique_ptr<Index>> open(const std::filesystem::path& file);
  ~Index();

  Result<std::vector<IndexRow>> rows();
  // Writes the row, and the tag with it when given, in one transaction.
  Status put(const IndexRow& row, std::optional<Tag> tag = std::nullopt);
  // Writes every row and tag in one transaction: one commit, one sync.
  Status put_many(std::span<const IndexRow> rows, std::span<const Tag> tags);
  Status remove(const Hash& hash);

  Result<std::vector<Tag>> tags();
  Status set_tag(const std::string& name, const Hash& hash);
  // Whether a tag of that name existed.
  Result<bool> delete_tag(const std::string& name);

 private:
  explicit Index(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  Status put_row(const IndexRow& row);
  sqlite3* db_;
};

}  // namespace quor::platform::blobs
