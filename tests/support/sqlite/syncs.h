// Watches the disk syncs SQLite asks for, through a VFS that wraps the
// default one and stands in for it while the watch lives: which file each
// sync was of (a write-ahead log or a database) and on which thread. A
// connection opened during the watch must close before it ends.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace quor::testing::sqlite {

struct Sync {
  bool log = false;  // of a write-ahead log, else of a database file
  std::thread::id thread;
};

// SQLite's callbacks carry no pointer to the watch, so they find it through the static `watch_`.
// That allows one watch at a time.
class SyncWatch {
 public:
  // The VFS starts as a copy of the default one, so what is not replaced below still runs the
  // default's functions.
  SyncWatch() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
    watch_ = this;
    vfs_.zName = "quor-sync-watch";
    // SQLite allocates this many bytes for each open file: our `File` first, then the room the
    // real VFS wants for its own.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SyncWatch() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    watch_ = nullptr;
  }
  // SQLite holds the address of `vfs_` while it is registered, so the object must stay where it
  // was built.
  SyncWatch(const SyncWatch&) = delete;
  SyncWatch& operator=(const SyncWatch&) = delete;

  std::vector<Sync> syncs() const {
    std::lock_guard lock(mu_);
    return syncs_;
  }
  // Takes the lock through `syncs()`, so it must not be called with `mu_` held.
  int log_syncs() const {
    int n = 0;
    for (const Sync& s : syncs()) n += s.log;
    return n;
  }
  // Whether database files (not logs) were synced `count` times in all
  // within `limit`.
  bool wait_for_database_syncs(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return synced_.wait_for(lock, limit, [&] {
      // Counts from the start of the watch, not from this call, so syncs already made satisfy the
      // wait at once.
      std::size_t n = 0;
      for (const Sync& s : syncs_) n += !s.log;
      return n >= count;
    });
  }

 private:
  // `base` must stay first: SQLite hands back a pointer to it, and the callbacks cast that to
  // `File`.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
    bool database;
  };
  static inline SyncWatch* watch_ = nullptr;
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    // With null methods SQLite does not close a file whose open failed, which is why the failure
    // path below closes the real one itself if it got methods.
    f->base.pMethods = nullptr;
    const int rc = watch_->real_->xOpen(watch_->real_, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
      if (f->real->pMethods) f->real->pMethods->xClose(f->real);
      return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
  }

  static int sync(sqlite3_file* file, int flags) {
    const auto* f = reinterpret_cast<File*>(file);
    // Other files, such as rollback journals, are synced but not recorded. The lock is released
    // before the real sync, so a slow disk does not hold up readers of the list, and an entry
    // means a sync was asked for, not that it succeeded.
    if (f->log || f->database) {
      std::lock_guard lock(watch_->mu_);
      watch_->syncs_.push_back(Sync{f->log, std::this_thread::get_id()});
      watch_->synced_.notify_all();
    }
    return f->real->pMethods->xSync(f->real, flags);
  }

  // The entries are positional and must keep the order of `sqlite3_io_methods`. Version 3 is the
  // one that includes the shared-memory calls a write-ahead log uses and the two fetch calls at
  // the end. Apart from `sync`, each entry just forwards to the real file.
  static constexpr sqlite3_io_methods kMethods = {
      3,
      [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), b, n, at); },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
        return real(f)->pMethods->xWrite(real(f), b, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
      &sync,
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
  mutable std::mutex mu_;
  std::condition_variable synced_;
  std::vector<Sync> syncs_;
};

}  // namespace quor::testing::sqlite
