#include "platform/docs/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/docs/checkpointer.h"
#include "platform/gossip/wire.h"

namespace quor::platform::docs {
namespace {

constexpr std::size_t kPageSize = 256;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS namespaces(
  id BLOB PRIMARY KEY,
  secret BLOB,
  policy BLOB
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS authors(
  id BLOB PRIMARY KEY,
  secret BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS entries(
  ns BLOB NOT NULL,
  author BLOB NOT NULL,
  key BLOB NOT NULL,
  ts INTEGER NOT NULL,
  hash BLOB NOT NULL,
  len INTEGER NOT NULL,
  ns_sig BLOB NOT NULL,
  author_sig BLOB NOT NULL,
  PRIMARY KEY(ns, author, key)
) WITHOUT ROWID;
-- Every column, so that a walk in key order reads the index alone instead
-- of looking each row up in the table; it stands in for the index on
-- (ns, key, author) alone that older files hold.
CREATE INDEX IF NOT EXISTS entries_in_key_order ON entries(ns, key, author, ts, hash, len, ns_sig, author_sig);
DROP INDEX IF EXISTS entries_by_key;
)sql";

std::uint64_t now_micros() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// From this many entries a local batch is signed on several threads: two
// signatures per entry are most of what a large batch costs, and the
// threads pay for themselves well below this.
constexpr std::size_t kSignOnThreadsFrom = 256;
constexpr unsigned kSigningThreads = 3;

std::vector<SignedEntry> sign_entries(std::vector<Entry> entries, const NamespaceSecret& ns, const Author& author) {
  std::vector<SignedEntry> signed_entries(entries.size());
  const unsigned threads = entries.size() < kSignOnThreadsFrom ? 1 : kSigningThreads;
  auto sign_every = [&](std::size_t first) {
    for (std::size_t i = first; i < entries.size(); i += threads)
      signed_entries[i] = SignedEntry::sign(std::move(entries[i]), ns, author);
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(sign_every, t);
    sign_every(0);
  }
  return signed_entries;
}

// Prepared statements by their text, kept for the life of the connection:
// preparing costs more than running the small statements the store uses.
class StatementCache {
 public:
  explicit StatementCache(sqlite3*& db) : db_(db) {}
  ~StatementCache() { clear(); }
  void clear() {
    for (auto& [sql, slot] : slots_) sqlite3_finalize(slot.stmt);
    slots_.clear();
  }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  struct Slot {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  // The cached statement for `sql`, or none while it is in use (a nested
  // use then prepares its own).
  Slot* take(const std::string& sql) {
    auto [it, fresh] = slots_.try_emplace(sql);
    Slot& slot = it->second;
    if (slot.busy) return nullptr;
    if (fresh && sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &slot.stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(slot.stmt);
      slots_.erase(it);
      return nullptr;
    }
    slot.busy = true;
    return &slot;
  }

 private:
  sqlite3*& db_;
  std::unordered_map<std::string, Slot> slots_;
};

// One statement in use: the cached one when free, reset for its next use
// when this goes; otherwise one of its own, finalized when this goes.
class Stmt {
 public:
  Stmt(sqlite3* db, StatementCache& cache, const std::string& sql) : db_(db) {
    slot_ = cache.take(sql);
    if (slot_) {
      stmt_ = slot_->stmt;
      rc_ = SQLITE_OK;
    } else {
      rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    }
  }
  ~Stmt() {
    if (slot_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      slot_->busy = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Status prepared() const {
    if (rc_ != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    return ok();
  }
  // Blobs are bound without a copy: they outlive the statement's use.
  void bind(int i, ByteView b) {
    sqlite3_bind_blob(stmt_, i, b.empty() ? "" : static_cast<const void*>(b.data()),
                      static_cast<int>(b.size()), SQLITE_STATIC);
  }
  void bind(int i, std::uint64_t v) { sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(v)); }
  void bind_null(int i) { sqlite3_bind_null(stmt_, i); }
  // True for a row, false when done.
  Result<bool> step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite3_errmsg(db_));
  }
  Status run() {
    QUOR_TRY(step());
    return ok();
  }
  // Ready to run again with new values: one statement serves a whole batch.
  void reset() { sqlite3_reset(stmt_); }
  ByteView blob(int col) {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? ByteView(p, static_cast<std::size_t>(n)) : ByteView();
  }
  bool is_null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::uint64_t u64(int col) { return static_cast<std::uint64_t>(sqlite3_column_int64(stmt_, col)); }

 private:
  sqlite3* db_;
  StatementCache::Slot* slot_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Binds ?1 to ?8 to the columns of the entries table, in table order.
void bind_entry(Stmt& s, const SignedEntry& se) {
  const Entry& e = se.entry;
  s.bind(1, e.namespace_id.bytes());
  s.bind(2, e.author.bytes());
  s.bind(3, e.key);
  s.bind(4, e.timestamp);
  s.bind(5, e.content_hash.view());
  s.bind(6, e.content_len);
  s.bind(7, se.namespace_signature);
  s.bind(8, se.author_signature);
}

Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(text);
  }
  return ok();
}

// Commits on commit(), rolls back otherwise. A reading transaction begins
// deferred, so it takes no write lock.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) { began_ = exec(db, begin); }
  ~Transaction() {
    if (began_ && !done_) (void)exec(db_, "ROLLBACK");
  }
  Status began() const { return began_; }
  Status commit() {
    done_ = true;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  Status began_;
  bool done_ = false;
};

template <std::size_t N>
bool copy_exact(ByteView from, std::array<std::uint8_t, N>& to) {
  if (from.size() != N) return false;
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

// Columns: author, key, ts, hash, len, ns_sig, author_sig.
constexpr const char* kEntryColumns = "author, key, ts, hash, len, ns_sig, author_sig";

Result<SignedEntry> read_entry(Stmt& s, const NamespaceId& ns) {
  SignedEntry out;
  Entry& e = out.entry;
  e.namespace_id = ns;
  core::crypto::PublicKey author;
  ContentHash::Bytes32 hash;
  ByteView key = s.blob(1);
  if (!copy_exact(s.blob(0), author) || !copy_exact(s.blob(3), hash) ||
      !copy_exact(s.blob(5), out.namespace_signature) || !copy_exact(s.blob(6), out.author_signature) ||
      key.size() > kMaxKeyLen) {
    return fail("a stored entry is damaged");
  }
  e.author = AuthorId(author);
  e.key.assign(key.begin(), key.end());
  e.timestamp = s.u64(2);
  e.content_hash = ContentHash(hash);
  e.content_len = s.u64(4);
  return out;
}

Bytes encode_policy(const DownloadPolicy& p) {
  gossip::wire::Writer w;
  w.u8(static_cast<std::uint8_t>(p.mode));
  w.varint(p.filters.size());
  for (const KeyFilter& f : p.filters) {
    w.u8(static_cast<std::uint8_t>(f.kind));
    w.bytes(f.key);
  }
  return w.take();
}

Result<DownloadPolicy> decode_policy(ByteView in) {
  gossip::wire::Reader r(in, "a stored download policy is damaged");
  DownloadPolicy p;
  std::uint8_t mode = QUOR_TRY(r.u8());
  if (mode > 1) return fail(r.error());
  p.mode = static_cast<DownloadPolicy::Mode>(mode);
  std::size_t n = QUOR_TRY(r.count(1 << 16, 2));
  for (std::size_t i = 0; i < n; ++i) {
    KeyFilter f;
    std::uint8_t kind = QUOR_TRY(r.u8());
    if (kind > 1) return fail(r.error());
    f.kind = static_cast<KeyFilter::Kind>(kind);
    ByteView key = QUOR_TRY(r.bytes(kMaxKeyLen));
    f.key.assign(key.begin(), key.end());
    p.filters.push_back(std::move(f));
  }
  QUOR_TRY(r.finish());
  return p;
}

// The smallest key greater than every key that starts with `prefix`; none
// when the prefix is all 0xff (no upper bound).
std::optional<Bytes> prefix_end(ByteView prefix) {
  Bytes end(prefix.begin(), prefix.end());
  while (!end.empty()) {
    if (end.back() != 0xff) {
      ++end.back();
      return end;
    }
    end.pop_back();
  }
  return std::nullopt;
}

// Deriving a key pair from its seed is a scalar multiplication, a fair
// share of a small write's cost; each seed's pair is derived once. A seed
// gives the same pair for good, so nothing kept is ever stale: the rows still
// say what is held and writable.
template <class Key>
class DerivedKeys {
 public:
  Result<Key> of(ByteView bytes) {
    core::crypto::Seed seed;
    if (bytes.size() != seed.size()) return Key::from_bytes(bytes);  // refused in its own words
    std::copy(bytes.begin(), bytes.end(), seed.begin());
    auto it = keys_.find(seed);
    if (it == keys_.end()) {
      if (keys_.size() >= kKept) keys_.clear();
      it = keys_.emplace(seed, Key::from_bytes(seed)).first;
    }
    core::crypto::wipe(seed);
    return it->second;
  }

 private:
  // Far more than the documents and authors one device writes with at once.
  static constexpr std::size_t kKept = 256;
  std::map<core::crypto::Seed, Key> keys_;
};

}  // namespace

class Store::Impl {
 public:
  sqlite3* db = nullptr;
  std::mutex mu;
  StatementCache statements{db};
  ChangeLog changes;
  // Declared after the connection, which it must not outlive.
  std::unique_ptr<Checkpointer> checkpointer;
  ~Impl() {
    // Its connection closes first, so the store's, the last, copies the log.
    checkpointer.reset();
    statements.clear();
    sqlite3_close_v2(db);
  }
  Stmt statement(const std::string& sql) { return Stmt(db, statements, sql); }
  // After the commit that stored it, under the lock.
  void note_change(const Entry& e) { changes.record(e.namespace_id, e.author, e.key); }

  // Whether a document is held, and with its secret, as its row says: asked
  // by every open, query and insert, which would each run a query for it.
  // Rows only come, or gain their secret, through this store, which forgets
  // the id as it changes its row. Under the lock.
  Result<std::optional<CapabilityKind>> held_kind(const NamespaceId& ns) {
    if (auto it = held_kinds.find(ns); it != held_kinds.end()) return std::optional<CapabilityKind>(it->second);
    auto row = QUOR_TRY(namespace_row(ns));
    if (!row) return std::optional<CapabilityKind>();
    const CapabilityKind kind = *row ? CapabilityKind::kWrite : CapabilityKind::kRead;
    if (*row) core::crypto::wipe(**row);
    held_kinds.emplace(ns, kind);
    return std::optional<CapabilityKind>(kind);
  }
  std::map<NamespaceId, CapabilityKind> held_kinds;
  // Every held document's answer at once, as the store opens: a start opens
  // each known server's document, a query each otherwise. A row whose id is
  // damaged matches no id asked for, so it is left out as a query would.
  Status load_held_kinds() {
    Stmt s = statement("SELECT id, secret IS NOT NULL FROM namespaces");
    QUOR_TRY(s.prepared());
    while (QUOR_TRY(s.step())) {
      core::crypto::PublicKey id;
      if (!copy_exact(s.blob(0), id)) continue;
      held_kinds.emplace(NamespaceId(id), s.u64(1) ? CapabilityKind::kWrite : CapabilityKind::kRead);
    }
    return ok();
  }

  // Download policies as their rows say, asked for every entry a round
  // brings: with a lock of their own, so a round reporting its entries does
  // not wait for the transaction that stores its next ones. Filled and
  // changed under `mu` as well, so a row read before a change never
  // replaces it.
  std::mutex policies_mu;
  std::map<NamespaceId, DownloadPolicy> policies;

  Result<std::optional<std::optional<Bytes>>> namespace_row(const NamespaceId& ns) {
    Stmt s = statement("SELECT secret FROM namespaces WHERE id = ?1");
    QUOR_TRY(s.prepared());
    s.bind(1, ns.bytes());
    if (!QUOR_TRY(s.step())) return std::optional<std::optional<Bytes>>();
    if (s.is_null(0)) return std::optional<std::optional<Bytes>>(std::optional<Bytes>());
    ByteView b = s.blob(0);
    return std::optional<std::optional<Bytes>>(Bytes(b.begin(), b.end()));
  }

  Result<std::optional<SignedEntry>> exact(const NamespaceId& ns, const AuthorId& author, ByteView key) {
    std::string sql = std::string("SELECT ") + kEntryColumns +
                      " FROM entries WHERE ns = ?1 AND author = ?2 AND key = ?3";
    Stmt s = statement(sql);
    QUOR_TRY(s.prepared());
    s.bind(1, ns.bytes());
    s.bind(2, author.bytes());
    s.bind(3, key);
    if (!QUOR_TRY(s.step())) return std::optional<SignedEntry>();
    return std::optional<SignedEntry>(QUOR_TRY(read_entry(s, ns)));
  }

  Status put(const SignedEntry& se) {
    Stmt s = statement("INSERT OR REPLACE INTO entries(ns, author, key, ts, hash, len, ns_sig, author_sig) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    QUOR_TRY(s.prepared());
    bind_entry(s, se);
    return s.run();
  }

  // The entry of a local write, timed after the author's current one under
  // the key (or `after`, a time this batch already gave the key); the
  // caller holds the lock and a transaction.
  Result<Entry> stamp_locked(const NamespaceSecret& ns, const Author& author, ByteView key, const ContentHash& hash,
                             std::uint64_t len, std::optional<std::uint64_t> after = std::nullopt) {
    Entry e{ns.id(), author.id(), Bytes(key.begin(), key.end()), now_micros(), hash, len};
    QUOR_TRY(check_shape(e));
    auto current = QUOR_TRY(exact(e.namespace_id, e.author, key));
    if (current && current->entry.timestamp > after.value_or(0)) after = current->entry.timestamp;
    if (after && *after >= e.timestamp) e.timestamp = *after + 1;
    return e;
  }

  // Signs and stores a local write; the caller holds the lock and a transaction.
  Result<SignedEntry> write_locked(const NamespaceSecret& ns, const Author& author, ByteView key,
                                   const ContentHash& hash, std::uint64_t len) {
    SignedEntry se = SignedEntry::sign(QUOR_TRY(stamp_locked(ns, author, key, hash, len)), ns, author);
    QUOR_TRY(put(se));
    return se;
  }

  // The keys `author_id` writes `ns` with. Once found they are kept: rows
  // are never removed and an id has but one secret, so what was found stays
  // true, and each local write is spared two queries. A refusal is not kept.
  Result<std::pair<NamespaceSecret, Author>> writer(const NamespaceId& ns, const AuthorId& author_id) {
    if (auto it = writers.find({ns, author_id}); it != writers.end()) return it->second;
    auto found = QUOR_TRY(read_writer(ns, author_id));
    if (writers.size() >= kKeptWriters) writers.clear();
    writers.emplace(std::pair{ns, author_id}, found);
    return found;
  }

 private:
  // Far more than the documents and authors one device writes with at once.
  static constexpr std::size_t kKeptWriters = 256;
  std::map<std::pair<NamespaceId, AuthorId>, std::pair<NamespaceSecret, Author>> writers;

  Result<std::pair<NamespaceSecret, Author>> read_writer(const NamespaceId& ns, const AuthorId& author_id) {
    auto row = QUOR_TRY(namespace_row(ns));
    if (!row) return fail("document not held");
    if (!*row) return fail("document is read-only here");
    NamespaceSecret secret = QUOR_TRY(namespace_keys.of(**row));
    Stmt s = statement("SELECT secret FROM authors WHERE id = ?1");
    QUOR_TRY(s.prepared());
    s.bind(1, author_id.bytes());
    if (!QUOR_TRY(s.step())) return fail("author not held");
    Author author = QUOR_TRY(author_keys.of(s.blob(0)));
    return std::pair{std::move(secret), std::move(author)};
  }

  DerivedKeys<NamespaceSecret> namespace_keys;
  DerivedKeys<Author> author_keys;
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

Result<std::shared_ptr<Store>> Store::open(const std::filesystem::path& file) {
  auto impl = std::make_unique<Impl>();
  // Every use of the connection and of its statement cache holds the
  // store's own lock, so SQLite's mutex on the connection would only be
  // taken again under it, once per call.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    std::string text = impl->db ? sqlite3_errmsg(impl->db) : "out of memory";
    return fail(Error(text).context("opening the document store"));
  }
  // The file holds document secrets: only this user may read it.
  ::chmod(file.c_str(), 0600);
  sqlite3_busy_timeout(impl->db, 5000);
  const std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-" +
                              std::to_string(kCacheKiB) + ";";
  auto setup = exec(impl->db, pragmas.c_str());
  if (setup) setup = exec(impl->db, kSchema);
  if (setup) setup = impl->load_held_kinds();
  if (!setup) return fail(setup.error().context("opening the document store"));
  impl->checkpointer = std::make_unique<Checkpointer>(impl->db, file);
  return std::shared_ptr<Store>(new Store(std::move(impl)));
}

Status Store::import_namespace(const NamespaceSecret& secret) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("INSERT INTO namespaces(id, secret) VALUES(?1, ?2) "
         "ON CONFLICT(id) DO UPDATE SET secret = excluded.secret");
  QUOR_TRY(s.prepared());
  const NamespaceId id = secret.id();
  s.bind(1, id.bytes());
  s.bind(2, secret.bytes());
  impl_->held_kinds.erase(id);
  return with_context(s.run(), "importing a document");
}

Status Store::import_namespace(const NamespaceId& id) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("INSERT OR IGNORE INTO namespaces(id, secret) VALUES(?1, NULL)");
  QUOR_TRY(s.prepared());
  s.bind(1, id.bytes());
  impl_->held_kinds.erase(id);
  return with_context(s.run(), "importing a document");
}

Result<std::optional<CapabilityKind>> Store::capability(const NamespaceId& id) {
  std::lock_guard lock(impl_->mu);
  return impl_->held_kind(id);
}

Result<std::optional<NamespaceSecret>> Store::namespace_secret(const NamespaceId& id) {
  std::lock_guard lock(impl_->mu);
  auto row = QUOR_TRY(impl_->namespace_row(id));
  if (!row || !*row) return std::optional<NamespaceSecret>();
  return std::optional<NamespaceSecret>(QUOR_TRY(NamespaceSecret::from_bytes(**row)));
}

Result<std::vector<NamespaceId>> Store::list_namespaces() {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("SELECT id FROM namespaces ORDER BY id");
  QUOR_TRY(s.prepared());
  std::vector<NamespaceId> out;
  while (QUOR_TRY(s.step())) {
    core::crypto::PublicKey id;
    if (!copy_exact(s.blob(0), id)) return fail("a stored document id is damaged");
    out.emplace_back(id);
  }
  return out;
}

Result<std::vector<std::optional<Capability>>> Store::capabilities(std::span<const NamespaceId> ids,
                                                                   CapabilityKind wanted) {
  std::lock_guard lock(impl_->mu);
  Transaction tx(impl_->db, "BEGIN");
  QUOR_TRY(tx.began());
  std::vector<std::optional<Capability>> out;
  out.reserve(ids.size());
  for (const NamespaceId& id : ids) {
    auto row = QUOR_TRY(impl_->namespace_row(id));
    if (!row) {
      out.emplace_back();
    } else if (wanted == CapabilityKind::kWrite && *row) {
      out.emplace_back(QUOR_TRY(NamespaceSecret::from_bytes(**row)));
      core::crypto::wipe(**row);
    } else {
      out.emplace_back(id);
    }
  }
  QUOR_TRY(tx.commit());
  return out;
}

Status Store::import_author(const Author& author) {
  std::lock_guard lock(impl_->mu);
  // An id has but one secret, so a row already holding it is left as it is:
  // the node imports its own author at every start, and a rewrite of the
  // same row would cost a commit (and a sync of a fresh log) each time.
  Stmt s = impl_->statement("INSERT INTO authors(id, secret) VALUES(?1, ?2) "
         "ON CONFLICT(id) DO UPDATE SET secret = excluded.secret WHERE secret IS NOT excluded.secret");
  QUOR_TRY(s.prepared());
  const AuthorId id = author.id();
  s.bind(1, id.bytes());
  s.bind(2, author.bytes());
  return with_context(s.run(), "importing an author");
}

Result<std::optional<Author>> Store::author(const AuthorId& id) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("SELECT secret FROM authors WHERE id = ?1");
  QUOR_TRY(s.prepared());
  s.bind(1, id.bytes());
  if (!QUOR_TRY(s.step())) return std::optional<Author>();
  return std::optional<Author>(QUOR_TRY(Author::from_bytes(s.blob(0))));
}

Result<InsertOutcome> Store::insert(const SignedEntry& entry) {
  InsertBatch batch = insert_many(std::span(&entry, 1));
  if (!batch.stopped) return fail(batch.stopped.error());
  return batch.outcomes.front();
}

InsertBatch Store::insert_many(std::span<const SignedEntry> entries) {
  // Signatures are checked before the lock: they cost far more than storing.
  std::size_t valid = 0;
  Status refused;
  while (valid < entries.size()) {
    if (auto checked = entries[valid].verify(); !checked) {
      refused = fail(checked.error());
      break;
    }
    ++valid;
  }
  InsertBatch batch = insert_checked(entries.first(valid));
  if (batch.stopped) batch.stopped = std::move(refused);
  return batch;
}

InsertBatch Store::insert_checked(std::span<const SignedEntry> entries) {
  InsertBatch batch;
  if (entries.empty()) return batch;
  batch.outcomes.reserve(entries.size());
  auto stored = [&]() -> Status {
    std::lock_guard lock(impl_->mu);
    Transaction tx(impl_->db);
    QUOR_TRY(tx.began());
    std::optional<NamespaceId> held;
    // One statement decides and stores: the row changes only for a newer entry.
    Stmt s = impl_->statement(
        "INSERT INTO entries(ns, author, key, ts, hash, len, ns_sig, author_sig) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(ns, author, key) DO UPDATE SET ts = excluded.ts, hash = excluded.hash, "
        "len = excluded.len, ns_sig = excluded.ns_sig, author_sig = excluded.author_sig "
        "WHERE excluded.ts > entries.ts OR (excluded.ts = entries.ts AND excluded.hash > entries.hash)");
    QUOR_TRY(s.prepared());
    for (const SignedEntry& entry : entries) {
      const Entry& e = entry.entry;
      if (held != e.namespace_id) {
        if (!QUOR_TRY(impl_->held_kind(e.namespace_id))) return fail("document not held");
        held = e.namespace_id;
      }
      bind_entry(s, entry);
      QUOR_TRY(with_context(s.run(), "storing an entry"));
      batch.outcomes.push_back(sqlite3_changes(impl_->db) > 0 ? InsertOutcome::kInserted : InsertOutcome::kNotNewer);
      s.reset();
    }
    QUOR_TRY(tx.commit());
    for (std::size_t i = 0; i < batch.outcomes.size(); ++i)
      if (batch.outcomes[i] == InsertOutcome::kInserted) impl_->note_change(entries[i].entry);
    return ok();
  }();
  if (!stored) {
    // Nothing of the transaction stayed.
    batch.outcomes.clear();
    batch.stopped = std::move(stored);
  }
  return batch;
}

Result<SignedEntry> Store::write(const NamespaceId& ns, const AuthorId& author, ByteView key,
                                 const ContentHash& hash, std::uint64_t len) {
  const LocalWrite one{key, hash, len};
  auto written = QUOR_TRY(write_many(ns, author, std::span(&one, 1)));
  return std::move(written.front());
}

Result<std::vector<SignedEntry>> Store::write_many(const NamespaceId& ns, const AuthorId& author,
                                                   std::span<const LocalWrite> writes) {
  std::lock_guard lock(impl_->mu);
  Transaction tx(impl_->db);
  QUOR_TRY(tx.began());
  auto [secret, writer] = QUOR_TRY(impl_->writer(ns, author));
  // Timed in order first (a key written twice in the batch gets two rising
  // times), then signed, then stored.
  std::vector<Entry> entries;
  entries.reserve(writes.size());
  std::map<Bytes, std::uint64_t> timed;
  for (const LocalWrite& w : writes) {
    const Bytes key(w.key.begin(), w.key.end());
    const auto earlier = timed.find(key);
    entries.push_back(QUOR_TRY(impl_->stamp_locked(
        secret, writer, w.key, w.hash, w.len,
        earlier == timed.end() ? std::nullopt : std::optional<std::uint64_t>(earlier->second))));
    timed[key] = entries.back().timestamp;
  }
  std::vector<SignedEntry> out = sign_entries(std::move(entries), secret, writer);
  for (const SignedEntry& se : out) QUOR_TRY(impl_->put(se));
  QUOR_TRY(tx.commit());
  for (const SignedEntry& se : out) impl_->note_change(se.entry);
  return out;
}

Result<std::vector<SignedEntry>> Store::delete_prefix(const NamespaceId& ns, const AuthorId& author,
                                                      ByteView prefix) {
  std::lock_guard lock(impl_->mu);
  Transaction tx(impl_->db);
  QUOR_TRY(tx.began());
  auto [secret, writer] = QUOR_TRY(impl_->writer(ns, author));
  std::vector<Bytes> keys;
  {
    auto end = prefix_end(prefix);
    std::string sql = "SELECT key FROM entries WHERE ns = ?1 AND author = ?2 AND len > 0 AND key >= ?3";
    if (end) sql += " AND key < ?4";
    Stmt s = impl_->statement(sql);
    QUOR_TRY(s.prepared());
    s.bind(1, ns.bytes());
    s.bind(2, author.bytes());
    s.bind(3, prefix);
    if (end) s.bind(4, *end);
    while (QUOR_TRY(s.step())) keys.emplace_back(s.blob(0).begin(), s.blob(0).end());
  }
  std::vector<SignedEntry> written;
  for (const Bytes& key : keys) {
    written.push_back(QUOR_TRY(impl_->write_locked(secret, writer, key, core::blake3::empty_hash(), 0)));
  }
  QUOR_TRY(tx.commit());
  for (const SignedEntry& se : written) impl_->note_change(se.entry);
  return written;
}

const ChangeLog& Store::changes() const { return impl_->changes; }

Result<std::optional<SignedEntry>> Store::get_exact(const NamespaceId& ns, const AuthorId& author,
                                                    ByteView key, bool include_empty) {
  std::lock_guard lock(impl_->mu);
  auto found = QUOR_TRY(impl_->exact(ns, author, key));
  if (found && found->entry.is_empty() && !include_empty) return std::optional<SignedEntry>();
  return found;
}

Result<QueryStream> Store::query(const NamespaceId& ns, Query query) {
  {
    std::lock_guard lock(impl_->mu);
    if (!QUOR_TRY(impl_->held_kind(ns))) return fail("document not held");
  }
  return QueryStream(shared_from_this(), ns, std::move(query));
}

Result<std::vector<SignedEntry>> Store::entries_from(const NamespaceId& ns, const RecordId& first,
                                                     std::size_t max) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement(std::string("SELECT ") + kEntryColumns +
                            " FROM entries WHERE ns = ?1 AND (author, key) >= (?2, ?3) ORDER BY author, key LIMIT ?4");
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  s.bind(2, first.author.bytes());
  s.bind(3, first.key);
  s.bind(4, static_cast<std::uint64_t>(max));
  std::vector<SignedEntry> out;
  out.reserve(max);
  while (QUOR_TRY(s.step())) out.push_back(QUOR_TRY(read_entry(s, ns)));
  return out;
}

Result<std::vector<SignedEntry>> Store::page(const NamespaceId& ns, const Query& q,
                                             const std::optional<RecordId>& after, std::size_t max,
                                             std::optional<Error>* late_error) {
  bool by_author = q.order == Query::Order::kAuthorKey;
  const char* dir = q.descending ? "DESC" : "ASC";
  std::string sql = std::string("SELECT ") + kEntryColumns + " FROM entries";
  // Left to itself SQLite walks the whole document in (author, key) order to
  // skip a sort; the rows under one key or prefix are few, so sorting them
  // is far cheaper. An empty prefix selects everything and gains nothing.
  bool narrow_keys = q.key_match == Query::KeyMatch::kExact ||
                     (q.key_match == Query::KeyMatch::kPrefix && !q.key.empty());
  if (!q.author && narrow_keys) sql += " INDEXED BY entries_in_key_order";
  sql += " WHERE ns = ?1";
  if (q.author) sql += " AND author = ?2";
  // In key order a cursor lies inside the range, so it is the tighter bound
  // on its side. Left beside it, the range's own bound is the one SQLite
  // seeks by, and every page walks again past all the rows before it.
  const bool cursor_is_lower = after && !by_author && !q.descending;
  const bool cursor_is_upper = after && !by_author && q.descending;
  std::optional<Bytes> end;
  bool bind_start = false;
  if (q.key_match == Query::KeyMatch::kExact) {
    sql += " AND key = ?3";
    bind_start = true;
  } else if (q.key_match == Query::KeyMatch::kPrefix) {
    if (!cursor_is_lower) sql += " AND key >= ?3";
    bind_start = !cursor_is_lower;
    if (!cursor_is_upper) end = prefix_end(q.key);
    // A bound below the range's end is the only upper bound given: beside
    // the end, SQLite may seek by the end and walk every row in between.
    if (!cursor_is_upper && q.key_below && (!end || *q.key_below < *end)) end = q.key_below;
    if (end) sql += " AND key < ?4";
  }
  if (!q.include_empty) sql += " AND len > 0";
  const bool below = q.key_below && !cursor_is_upper && end != q.key_below;
  if (below) sql += " AND key < ?8";
  if (after) {
    sql += by_author ? " AND (author, key)" : " AND (key, author)";
    sql += q.descending ? " < (?5, ?6)" : " > (?5, ?6)";
  }
  sql += by_author ? " ORDER BY author " : " ORDER BY key ";
  sql += dir;
  sql += by_author ? ", key " : ", author ";
  sql += dir;
  sql += " LIMIT ?7";

  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement(sql);
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  if (q.author) s.bind(2, q.author->bytes());
  if (bind_start) s.bind(3, q.key);
  if (end) s.bind(4, *end);
  if (after) {
    if (by_author) {
      s.bind(5, after->author.bytes());
      s.bind(6, after->key);
    } else {
      s.bind(5, after->key);
      s.bind(6, after->author.bytes());
    }
  }
  s.bind(7, static_cast<std::uint64_t>(max));
  if (below) s.bind(8, *q.key_below);
  std::vector<SignedEntry> out;
  // Rows read before a failure are still handed out; the failure follows them.
  while (true) {
    auto row = s.step();
    if (!row) {
      *late_error = row.error();
      break;
    }
    if (!*row) break;
    auto entry = read_entry(s, ns);
    if (!entry) {
      *late_error = entry.error();
      break;
    }
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<AuthorId>> Store::authors(const NamespaceId& ns) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("SELECT DISTINCT author FROM entries WHERE ns = ?1 ORDER BY author");
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  std::vector<AuthorId> out;
  while (QUOR_TRY(s.step())) {
    core::crypto::PublicKey id;
    if (!copy_exact(s.blob(0), id)) return fail("a stored entry is damaged");
    out.emplace_back(id);
  }
  return out;
}

Result<std::uint64_t> Store::count(const NamespaceId& ns) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("SELECT COUNT(*) FROM entries WHERE ns = ?1");
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  QUOR_TRY(s.step());
  return s.u64(0);
}

std::size_t Store::cache_bytes() {
  std::lock_guard lock(impl_->mu);
  int used = 0, highest = 0;
  sqlite3_db_status(impl_->db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return static_cast<std::size_t>(used);
}

void Store::release_memory() {
  std::lock_guard lock(impl_->mu);
  sqlite3_db_release_memory(impl_->db);
}

Status Store::set_download_policy(const NamespaceId& ns, const DownloadPolicy& policy) {
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("UPDATE namespaces SET policy = ?2 WHERE id = ?1");
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  const Bytes encoded = encode_policy(policy);
  s.bind(2, encoded);
  QUOR_TRY(s.run());
  if (sqlite3_changes(impl_->db) == 0) return fail("document not held");
  std::lock_guard cached(impl_->policies_mu);
  impl_->policies.insert_or_assign(ns, policy);
  return ok();
}

Result<DownloadPolicy> Store::download_policy(const NamespaceId& ns) {
  {
    std::lock_guard cached(impl_->policies_mu);
    if (auto it = impl_->policies.find(ns); it != impl_->policies.end()) return it->second;
  }
  std::lock_guard lock(impl_->mu);
  Stmt s = impl_->statement("SELECT policy FROM namespaces WHERE id = ?1");
  QUOR_TRY(s.prepared());
  s.bind(1, ns.bytes());
  if (!QUOR_TRY(s.step())) return fail("document not held");
  const DownloadPolicy policy = s.is_null(0) ? DownloadPolicy::everything() : QUOR_TRY(decode_policy(s.blob(0)));
  std::lock_guard cached(impl_->policies_mu);
  impl_->policies.insert_or_assign(ns, policy);
  return policy;
}

QueryStream::QueryStream(std::shared_ptr<Store> store, NamespaceId ns, Query query)
    : store_(std::move(store)), ns_(ns), query_(std::move(query)) {}

Status QueryStream::fill() {
  std::optional<Error> late;
  auto page = store_->page(ns_, query_, after_, kPageSize, &late);
  if (!page) return fail(page.error().context("reading the document"));
  if (page->size() < kPageSize) exhausted_ = true;
  if (late) late_error_ = late->context("reading the document");
  // The next page starts after this one's last entry; the others need no id.
  if (!page->empty()) after_ = page->back().entry.id();
  for (SignedEntry& e : *page) {
    if (skipped_ < query_.offset) {
      ++skipped_;
      continue;
    }
    page_.push_back(std::move(e));
  }
  return ok();
}

std::optional<Result<SignedEntry>> QueryStream::next() {
  if (failed_) return std::nullopt;
  if (query_.limit && yielded_ >= *query_.limit) return std::nullopt;
  while (page_.empty() && !exhausted_ && !late_error_) {
    if (auto filled = fill(); !filled) {
      failed_ = true;
      return Result<SignedEntry>(fail(filled.error()));
    }
  }
  if (page_.empty()) {
    if (!late_error_) return std::nullopt;
    failed_ = true;
    return Result<SignedEntry>(fail(*late_error_));
  }
  SignedEntry out = std::move(page_.front());
  page_.pop_front();
  ++yielded_;
  return Result<SignedEntry>(std::move(out));
}

Result<std::vector<SignedEntry>> QueryStream::collect() {
  std::vector<SignedEntry> out;
  while (auto item = next()) {
    if (!*item) return fail(item->error());
    out.push_back(std::move(**item));
  }
  return out;
}

}  // namespace quor::platform::docs
