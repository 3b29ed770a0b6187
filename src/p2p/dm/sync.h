// Keeping the halves of direct-message conversations in sync: one task per
// half, which also tells the page what arrives (messages, reactions,
// deletions, finished rounds, the friend coming and going).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docs/docs.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/backlog.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/sync/peers.h"

namespace quor::p2p::dm {

using platform::docs::Entry;
using platform::docs::NamespaceId;
using platform::net::NodeAddr;
using platform::runtime::Task;

// Content hashes a half's task waits for at most; a peer can send entries
// whose content never comes.
inline constexpr std::size_t kBacklogLimit = 256;

// Opens our half with `account` and starts its task with `peers`.
Task<void> open_half(const sync::Context& ctx, std::vector<NodeAddr> peers, std::string account);

// Takes up both halves of the conversation with a friend (theirs from the
// ticket in their record) and joins the call's presence.
Task<void> adopt_half(const sync::Context& ctx, std::string account);

// Starts the half's task, or hands the peers to the one that runs.
void spawn_dm_sync_task(const sync::Context& ctx, const NamespaceId& half, std::vector<NodeAddr> peers,
                        std::string account);

// Tells the page about one entry of the half. False only when a message's
// content is not here yet: the caller keeps the entry for later.
Task<bool> announce_entry(const sync::Context& ctx, const NamespaceId& half, std::string_view account,
                          const Entry& entry);

// True when the entry is a deletion signal: a deletion, told to the page
// (one taken back is ignored), or a message emptied by its writer.
bool announce_deletion(const sync::Context& ctx, std::string_view account, const Entry& entry);

// Reads the friend again and tells the page; nothing without a record.
Task<void> refresh_friend(const sync::Context& ctx, std::string_view account);

// What a half's task holds while it runs; nothing of it is stored.
class HalfTask {
 public:
  HalfTask(sync::Context ctx, NamespaceId half, std::string account);

  Task<void> on_event(platform::docs::LiveEvent event);
  // Offers every waiting entry again; those still unreadable wait on.
  Task<void> retry_pending();

  const sync::PendingBacklog& backlog() const { return backlog_; }

 private:
  // Queues a received entry for its content, unless the backlog is full.
  void keep(Entry entry);

  sync::Context ctx_;
  NamespaceId half_;
  std::string key_;  // the task's key, also where its peers are recorded
  std::string account_;
  sync::PendingBacklog backlog_{kBacklogLimit};
  sync::RoundAttempts attempts_;
};

}  // namespace quor::p2p::dm
