// The one handler every entry of a server's documents passes through, written
// here or received: it tells the kind of record by its key, checks that the
// writer had the standing to write it, applies its local effects and tells
// the page. It never writes into the documents.
#pragma once

#include "core/bytes.h"
#include "core/result.h"
#include "platform/docs/entry.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::sync {

using platform::docs::Entry;
using platform::docs::NamespaceId;
using platform::runtime::Task;

// True: done with the entry (applied, ignored, or invalid for good). False:
// not yet (its content or the server's metadata may still arrive), so the
// caller offers it again later. `backfill` marks an old message being filled
// in rather than a live one.
Task<bool> handle_entry_as(const Context& ctx, const NamespaceId& ns, const Entry& entry, bool backfill);

// The entry's content from the blob store; fails while it has not arrived.
Task<Result<Bytes>> entry_content(const Context& ctx, const Entry& entry);

}  // namespace quor::p2p::sync
