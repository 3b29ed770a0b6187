// Following what the local store holds of one blob: the current holding at
// once, then each change, until the blob is complete.
#pragma once

#include <memory>
#include <optional>

#include "platform/blobs/link.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"

namespace quor::platform::blobs {

Holding holding_of(const BlobStatus& status);

class LocalObserver {
 public:
  LocalObserver(std::shared_ptr<Store> store, const Hash& hash);
  // The next report that differs from the last; none after the complete one.
  Task<std::optional<Holding>> next();

 private:
  std::shared_ptr<Store> store_;
  Hash hash_;
  std::shared_ptr<runtime::Notify> changed_;
  std::optional<Holding> last_;
  bool done_ = false;
};

}  // namespace quor::platform::blobs
