// Copies a database's write-ahead log back into the database on a thread of
// its own. SQLite's own way makes the commit that lets the log pass its
// bound do the copy, with a sync of the log and one of the database, each
// of the megabytes the log holds: that commit, and the message whose entry
// it stored, waited several milliseconds for the disk, once every few
// hundred writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

struct sqlite3;

namespace quor::platform::docs {

// SQLite's own bound for the log, in pages: the log grows as it did.
inline constexpr int kCheckpointPages = 1000;

class Checkpointer {
 public:
  // Takes the checkpoints of `db`, the connection the store writes through,
  // to the database at `file`: they run on a connection of the checkpointer's
  // own, beside the writes, once the log holds `pages` pages.
  Checkpointer(sqlite3* db, std::filesystem::path file, int pages = kCheckpointPages);
  // Gives the checkpoints back to `db` (the log is copied when it closes).
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  // SQLite's hook after each commit of `db`, given the log's length.
  static int committed(void* self, sqlite3* db, const char* name, int pages);
  void run();

  sqlite3* const db_;
  const std::filesystem::path file_;
  const int pages_;
  std::atomic<std::uint64_t> commits_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool due_ = false;
  bool closing_ = false;
  std::thread thread_;  // started by the first checkpoint due
};

}  // namespace quor::platform::docs
