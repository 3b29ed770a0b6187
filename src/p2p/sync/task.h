// The message synchronisation task of a server: one per server while the
// application runs. It keeps the server document in sync with the server's
// devices, hands every entry (written here or received) to the entry
// handler, keeps entries whose content is still on its way, and reports the
// server's peers and finished rounds to the page. It starts the server's
// companions: presence, the conversation's sync, the host follow-up and the
// channel-key repair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/docs/entry.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/content/follow.h"
#include "src/p2p/sync/backlog.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::sync {

using platform::docs::Entry;
using platform::docs::NamespaceId;
using platform::net::NodeAddr;
using platform::runtime::Task;

// Starts the server's task unless one runs; then the peers only join the
// running sync. Returns at once. With no peers, the task syncs with the
// devices that wrote member entries.
void spawn_message_sync_task(const Context& ctx, const NamespaceId& ns, std::vector<NodeAddr> peers);

// The devices other than this one that wrote member entries, each once, as
// addresses to find by id.
std::vector<NodeAddr> member_peers(const state::AppState& state, const NamespaceId& ns);

// Offers every waiting entry to the handler again; those still not done wait on.
Task<void> retry_pending(const Context& ctx, const NamespaceId& ns, PendingBacklog& backlog);

// Keeps a received entry for when its content arrives. At the limit the
// backlog is retried first; when that frees nothing the entry's live handling
// is dropped (the entry stays in the document and is handled on a later load).
Task<void> keep_pending(const Context& ctx, const NamespaceId& ns, PendingBacklog& backlog, Entry entry);

// Hands conversation entries that came together to the handler, one after
// the other in their order, each marked backfill (an old message being
// filled in) or live; the messages of one channel that follow each other go
// as one run (handle_messages), judged by one reading, a message whose body
// came with it read from that.
Task<void> handle_content_entries(const Context& ctx, const NamespaceId& ns,
                                  std::span<const content::Arrival> arrivals);

}  // namespace quor::p2p::sync
