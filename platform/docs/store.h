// The persistent replica of every held document: namespaces, authors and
// entries in one SQLite database (WAL), with the queries callers need.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "platform/docs/changes.h"
#include "platform/docs/entry.h"
#include "platform/docs/keys.h"
#include "platform/docs/query.h"
#include "platform/docs/ticket.h"

struct sqlite3;

namespace quor::platform::docs {

class Store;

// Entries of a query, read page by page so no lock is held between items
// (callers may write while they walk). An item can be an error, after which
// the stream ends.
class QueryStream {
 public:
  std::optional<Result<SignedEntry>> next();
  // Every remaining item; the first error ends the walk with that error.
  Result<std::vector<SignedEntry>> collect();

 private:
  friend class Store;
  QueryStream(std::shared_ptr<Store> store, NamespaceId ns, Query query);
  Status fill();

  std::shared_ptr<Store> store_;
  NamespaceId ns_;
  Query query_;
  std::deque<SignedEntry> page_;
  std::optional<RecordId> after_;  // the last item read, in query order
  std::uint64_t skipped_ = 0;
  std::uint64_t yielded_ = 0;
  bool exhausted_ = false;
  std::optional<Error> late_error_;  // follows the items already read
  bool failed_ = false;
};

enum class InsertOutcome { kInserted, kNotNewer };

// What a batch of remote entries came to: the outcome of each entry stored,
// in order, and the failure that stopped the batch early, if any.
struct InsertBatch {
  std::vector<InsertOutcome> outcomes;
  Status stopped;
};

// One local write of a batch: the content's hash and length under a key.
struct LocalWrite {
  ByteView key;
  ContentHash hash;
  std::uint64_t len = 0;
};

// What the database's page cache may hold, in KiB. The store lives as long
// as the process, and SQLite's default of 2 MiB fills with the pages of
// reads made once (the start's search warm-up walks every channel) and keeps
// them; the kernel's cache serves the next read of those pages anyway.
inline constexpr int kCacheKiB = 512;

class Store : public std::enable_shared_from_this<Store> {
 public:
  // Opens or creates the database file; the parent directory must exist.
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Documents. Importing a secret holds the document for writing (and
  // upgrades a read-only one); importing an id holds it for reading and
  // never downgrades.
  Status import_namespace(const NamespaceSecret& secret);
  Status import_namespace(const NamespaceId& id);
  Result<std::optional<CapabilityKind>> capability(const NamespaceId& id);
  Result<std::optional<NamespaceSecret>> namespace_secret(const NamespaceId& id);
  Result<std::vector<NamespaceId>> list_namespaces();
  // What each of `ids` can be shared with, read in one transaction (each
  // statement alone takes and drops the file's locks): none for a document
  // not held; asked for `kWrite`, the secret when held for writing, else
  // the id; asked for `kRead`, the id.
  Result<std::vector<std::optional<Capability>>> capabilities(std::span<const NamespaceId> ids,
                                                              CapabilityKind wanted);

  Status import_author(const Author& author);
  Result<std::optional<Author>> author(const AuthorId& id);

  // A remote entry: checked (shape, both signatures, document held) and kept
  // when it is newer than what this replica has for its record.
  Result<InsertOutcome> insert(const SignedEntry& entry);
  // The same for many entries in one transaction (one commit, not one per
  // entry). Entries before the first that fails its checks are kept.
  InsertBatch insert_many(std::span<const SignedEntry> entries);
  // The same for entries whose shape and signatures the caller has checked
  // (SignedEntry::verify), so the checks can run apart, in parallel.
  InsertBatch insert_checked(std::span<const SignedEntry> entries);
  // A local write by a held author into a writable document. The time stamp
  // is now, or just past the record's current one, so a write always wins here.
  Result<SignedEntry> write(const NamespaceId& ns, const AuthorId& author, ByteView key,
                            const ContentHash& hash, std::uint64_t len);
  // Many local writes in one transaction (one commit): all of them or none.
  Result<std::vector<SignedEntry>> write_many(const NamespaceId& ns, const AuthorId& author,
                                              std::span<const LocalWrite> writes);
  // Replaces every non-empty entry of the author under the prefix with an
  // empty one; returns the empty entries written.
  Result<std::vector<SignedEntry>> delete_prefix(const NamespaceId& ns, const AuthorId& author,
                                                 ByteView prefix);

  Result<std::optional<SignedEntry>> get_exact(const NamespaceId& ns, const AuthorId& author,
                                               ByteView key, bool include_empty);
  Result<QueryStream> query(const NamespaceId& ns, Query query);
  // Up to `max` entries, empty ones included, from the record `first` on in
  // (author, key) order: how a sync round reads what it sends.
  Result<std::vector<SignedEntry>> entries_from(const NamespaceId& ns, const RecordId& first, std::size_t max);
  // Every author with an entry in the document, ascending.
  Result<std::vector<AuthorId>> authors(const NamespaceId& ns);
  Result<std::uint64_t> count(const NamespaceId& ns);
  // What the page cache holds now, in bytes.
  std::size_t cache_bytes();
  // Empties the page cache: once the start's reads are over, what they left
  // there is read again, when needed, from the kernel's cache.
  void release_memory();

  Status set_download_policy(const NamespaceId& ns, const DownloadPolicy& policy);
  Result<DownloadPolicy> download_policy(const NamespaceId& ns);

  // Every entry this store took since it was opened, local or remote, by
  // number: what lets a reader follow a document without reading it again.
  const ChangeLog& changes() const;

 private:
  friend class QueryStream;
  class Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  Result<std::vector<SignedEntry>> page(const NamespaceId& ns, const Query& query,
                                        const std::optional<RecordId>& after, std::size_t max,
                                        std::optional<Error>* late_error);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::platform::docs
