// Remote entries on their way into the replica during a sync round: both
// signatures of every entry are checked on a pool of threads, several batches
// at once, and the checked entries are stored in order in large transactions,
// so receiving goes on while earlier entries are checked and stored.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "platform/docs/entry.h"
#include "platform/runtime/task.h"

namespace quor::platform::docs {

class Store;

// Called for each entry stored (newer than what was here), in order.
using OnInsert = std::function<void(const SignedEntry&)>;

class Ingest {
 public:
  // Entries handed over and not yet stored; add() waits above it, which
  // bounds what a fast peer can make this side hold (about 20 MB with the
  // longest keys). Deep enough for the checks to run on while the storing
  // thread commits a batch: with a quarter of it they waited on the store.
  static constexpr std::size_t kMaxPending = 16384;
  // Entries one thread checks at a time: few enough that the first of a
  // round are checked, in order, soon after they came.
  static constexpr std::size_t kCheckBatch = 16;

  explicit Ingest(std::shared_ptr<Store> store);
  // Work still queued is dropped; a transaction under way completes.
  ~Ingest();
  Ingest(const Ingest&) = delete;
  Ingest& operator=(const Ingest&) = delete;

  // Hands entries over to be checked and stored, after reporting the entries
  // stored so far to `on_insert`; waits while kMaxPending are on their way.
  // Fails once an entry handed over earlier failed its checks or could not
  // be stored: the entries before it stay, nothing after it is stored.
  runtime::Task<Status> add(std::vector<SignedEntry> entries, const OnInsert& on_insert);
  // Waits until every entry handed over is stored and reported.
  runtime::Task<Status> finish(const OnInsert& on_insert);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quor::platform::docs
