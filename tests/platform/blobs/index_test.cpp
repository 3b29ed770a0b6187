#include "platform/blobs/index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/blobs/temp_dir.h"

namespace quor::platform::blobs {
namespace {

using testing::blobs::random_bytes;
using testing::blobs::TempDir;

// Counts how often SQLite syncs a write-ahead log, through a VFS that wraps
// the default one and stands in for it while the counter lives.
class LogSyncs {
 public:
  LogSyncs() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
    counter_ = this;
    syncs_ = 0;
    vfs_.zName = "quor-log-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LogSyncs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    counter_ = nullptr;
  }
  int count() const { return syncs_.load(); }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
  };
  static inline LogSyncs* counter_ = nullptr;
  static inline std::atomic<int> syncs_{0};
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    f->base.pMethods = nullptr;
    const int rc = counter_->real_->xOpen(counter_->real_, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
      if (f->real->pMethods) f->real->pMethods->xClose(f->real);
      return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
  }

  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), b, n, at); },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
        return real(f)->pMethods->xWrite(real(f), b, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
      [](sqlite3_file* f, int flags) {
        if (reinterpret_cast<File*>(f)->log) ++syncs_;
        return real(f)->pMethods->xSync(real(f), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
      [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
      [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** at) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, at);
      },
      [](sqlite3_file* f, int at, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), at, n, flags); },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
      [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return real(f)->pMethods->xFetch(real(f), at, n, p); },
      [](sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); },
  };

  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
};

// Every write of the index is on disk when it returns, the log synced in
// its commit, but a body put behind, which waits for sync(): the mode the
// connection keeps between writes does not leak into the writes that need
// the other.
TEST(IndexTest, EveryWriteButThosePutBehindIsSyncedInItsCommit) {
  LogSyncs syncs;
  TempDir dir;
  auto opened = Index::open(dir.path() / "blobs.db");
  ASSERT_TRUE(opened) << opened.error().message();
  Index& index = **opened;
  const Bytes first = random_bytes(300, 1), second = random_bytes(300, 2), third = random_bytes(300, 3);
  auto body = [](const Bytes& b) { return InlineBody{core::blake3::hash(b), b}; };
  const InlineBody bodies[] = {body(first), body(second), body(third)};
  // The log's first frame syncs its header in any mode: not what is asked.
  ASSERT_TRUE(index.put_bodies(std::span(bodies, 1), {}, Durability::kBehind));

  const Hash partial = core::blake3::hash(random_bytes(40000, 4));
  const IndexRow row{partial, 40000, false, GroupRanges::from(0), false, false};
  const Tag tag{"kept", partial};
  const Tag late{"late", bodies[0].hash};
  struct Case {
    const char* write;
    bool synced;
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"a body put behind", false, [&] { return index.put_bodies(std::span(bodies + 1, 1), {}, Durability::kBehind); }},
      {"a body put now", true, [&] { return index.put_bodies(std::span(bodies + 2, 1), {}, Durability::kNow); }},
      {"a row", true, [&] { return index.put(row); }},
      {"a row with its tag", true, [&] { return index.put(row, tag); }},
      {"rows and tags", true, [&] { return index.put_many(std::span(&row, 1), std::span(&tag, 1)); }},
      {"a tag", true, [&] { return index.set_tag("other", partial); }},
      {"a tag deleted", true,
       [&]() -> Status {
         QUOR_TRY(index.delete_tag("other"));
         return ok();
       }},
      {"a blob removed", true, [&] { return index.remove(partial); }},
      {"a body put behind after those", false,
       [&] { return index.put_bodies(std::span(bodies, 1), std::span(&late, 1), Durability::kBehind); }},
  };
  for (const Case& c : cases) {
    const int before = syncs.count();
    const Status written = c.run();
    ASSERT_TRUE(written) << c.write << ": " << written.error().message();
    EXPECT_EQ(syncs.count() > before, c.synced) << c.write;
  }
  // And what was written reads back.
  for (const InlineBody& b : bodies) EXPECT_EQ(index.body(b.hash).value_or(Bytes{}), Bytes(b.bytes.begin(), b.bytes.end()));
}

// Reading back far more bodies than the cache may hold, as a warm-up opening
// every message does, leaves the cache at its bound, and every body whole.
TEST(IndexTest, ReadingEveryBodyKeepsThePageCacheBounded) {
  TempDir dir;
  auto index = Index::open(dir.path() / "blobs.db");
  ASSERT_TRUE(index) << index.error().message();
  constexpr int kBodies = 800;  // 3.2 MiB of bodies, six times the cache
  std::vector<Bytes> bytes;
  std::vector<InlineBody> bodies;
  for (int i = 0; i < kBodies; ++i) bytes.push_back(random_bytes(4000, static_cast<unsigned>(i)));
  for (const Bytes& b : bytes) bodies.push_back(InlineBody{core::blake3::hash(b), b});
  ASSERT_TRUE((*index)->put_bodies(bodies, {}, Durability::kBehind));

  std::vector<Hash> hashes;
  for (const InlineBody& b : bodies) hashes.push_back(b.hash);
  const std::vector<Result<Bytes>> read = (*index)->bodies(hashes);
  ASSERT_EQ(read.size(), bytes.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_TRUE(read[i]) << i;
    EXPECT_EQ(*read[i], bytes[i]) << i;
  }
  // SQLite counts each page with its header; a quarter over the bound is that.
  EXPECT_LE((*index)->cache_bytes(), kCacheKiB * 1024 * 5 / 4);
  EXPECT_GT((*index)->cache_bytes(), 0u);
}

}  // namespace
}  // namespace quor::platform::blobs
