/*
 * Rereads the store's status after each wake and passes on only a holding that differs from the
 * last.
 */
#include "platform/blobs/observe.h"

namespace quor::platform::blobs {

Holding holding_of(const BlobStatus& status) {
  return Holding{status.kind != BlobStatus::kMissing, status.size, status.groups};
}

LocalObserver::LocalObserver(std::shared_ptr<Store> store, const Hash& hash)
    // Watching before the first look, so no change can fall between them.
    : store_(std::move(store)), hash_(hash), changed_(store_->watch(hash)) {}

Task<std::optional<Holding>> LocalObserver::next() {
  if (done_) co_return std::nullopt;
  for (;;) {
    BlobStatus status = store_->status(hash_);
    Holding now = holding_of(status);
    // With nothing reported yet, even a missing blob's holding goes out.
    if (!last_ || now != *last_) {
      last_ = now;
      // The complete holding is still returned here; the next call gives none.
      done_ = status.kind == BlobStatus::kComplete;
      co_return now;
    }
    co_await changed_->notified();
  }
}

}  // namespace quor::platform::blobs
