#include "platform/docs/checkpointer.h"

#include <sqlite3.h>

#include <chrono>
#include <utility>

namespace quor::platform::docs {
namespace {

// How many bounds the log may hold before a commit copies it itself, as
// SQLite's own way does: writes that never pause (a long catch-up) leave
// the copies no moment to catch up, and the log would grow without end.
constexpr int kCatchUpBounds = 4;
constexpr std::chrono::milliseconds kBusyPause{1};

}  // namespace

Checkpointer::Checkpointer(sqlite3* db, std::filesystem::path file, int pages)
    : db_(db), file_(std::move(file)), pages_(pages) {
  // Replaces the connection's own checkpoints after its commits.
  sqlite3_wal_hook(db_, &Checkpointer::committed, this);
}

Checkpointer::~Checkpointer() {
  sqlite3_wal_autocheckpoint(db_, pages_);
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int Checkpointer::committed(void* self, sqlite3* db, const char*, int pages) {
  auto* checkpointer = static_cast<Checkpointer*>(self);
  checkpointer->commits_.fetch_add(1, std::memory_order_relaxed);
  if (pages < checkpointer->pages_) return SQLITE_OK;
  if (pages >= kCatchUpBounds * checkpointer->pages_) {
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  {
    std::lock_guard lock(checkpointer->mu_);
    if (checkpointer->closing_) return SQLITE_OK;
    checkpointer->due_ = true;
    if (!checkpointer->thread_.joinable()) checkpointer->thread_ = std::thread([checkpointer] { checkpointer->run(); });
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::run() {
  // Its own connection, used on this thread alone, so a copy holds neither
  // the store's lock nor its connection. A connection learns the database
  // is in write-ahead mode on its first read: before it, a checkpoint does
  // nothing.
  sqlite3* own = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_exec(own, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The commits past the bounds copy the log then.
    sqlite3_close(own);
    return;
  }
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return due_ || closing_; });
    if (closing_) break;
    due_ = false;
    lock.unlock();
    // Passive: it copies what no reader still needs and waits for nobody.
    // The database is synced, and the log starts over at the next write,
    // only after a copy that no commit came during: one that did is
    // followed by another, of what came meanwhile.
    // A copy that found the log busy (a commit's own copy past the bounds,
    // a write starting the log over) is tried again a moment later.
    for (;;) {
      const std::uint64_t before = commits_.load(std::memory_order_relaxed);
      const int copied = sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (copied != SQLITE_OK && copied != SQLITE_BUSY) break;
      if (copied == SQLITE_OK && commits_.load(std::memory_order_relaxed) == before) break;
      lock.lock();
      if (copied == SQLITE_BUSY) wake_.wait_for(lock, kBusyPause, [&] { return closing_; });
      const bool closing = closing_;
      lock.unlock();
      if (closing) break;
    }
    lock.lock();
  }
  lock.unlock();
  sqlite3_close(own);
}

}  // namespace quor::platform::docs
