// Moving a blob's groups over a stream: the sending side streams pairs and
// groups from the store in walk order; the receiving side checks each one
// against the hash before it writes it, and stops at the first bad one.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/blobs/link.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/store.h"

namespace quor::platform::blobs {

// Called with the bytes of content moved so far.
using ProgressFn = std::function<void(std::uint64_t bytes)>;

Task<Status> send_groups(Stream& stream, const BlobReader& blob, const GroupRanges& groups,
                         const ProgressFn& progress = {});

// Receives `groups` of the blob `hash` into `writer`. Whatever the outcome,
// the caller then commits the writer, so the groups checked before a failure
// are kept.
Task<Status> receive_groups(Stream& stream, PartialWriter& writer, const Hash& hash, const GroupRanges& groups,
                            const ProgressFn& progress = {},
                            std::chrono::steady_clock::duration step_timeout = kStepTimeout);

}  // namespace quor::platform::blobs
