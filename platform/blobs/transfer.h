// Moving a blob's groups over a stream: the sending side streams pairs and
// groups from the store in walk order; the receiving side checks each one
// against the hash before it writes it, and stops at the first bad one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/blobs/link.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/store.h"

namespace quor::platform::blobs {

// Called with the bytes of content moved so far.
using ProgressFn = std::function<void(std::uint64_t bytes)>;

// File reads run on the blocking pool.
Task<Status> send_groups(Stream& stream, std::shared_ptr<const BlobReader> blob, const GroupRanges& groups,
                         const ProgressFn& progress = {});

// Receives `groups` of the blob `hash` into `writer`, checking each piece in
// the buffer it was read into and writing the checked ones in large batches
// on the blocking pool. Whatever the outcome, the caller then commits the
// writer, so the groups checked before a failure are kept.
Task<Status> receive_groups(Stream& stream, std::shared_ptr<PartialWriter> writer, const Hash& hash, const GroupRanges& groups,
                            const ProgressFn& progress = {},
                            std::chrono::steady_clock::duration step_timeout = kStepTimeout);

}  // namespace quor::platform::blobs
