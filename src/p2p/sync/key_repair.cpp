/*
 * Runs a server's key repair on a spawned task after a delay, so callers do not wait for it. Both
 * entry points start the same coroutine: a requested repair first claims its server in a
 * mutex-guarded set and gives it up on waking, while the first repair after the start neither
 * looks at the set nor changes it.
 */
#include "src/p2p/sync/key_repair.h"

#include <mutex>
#include <set>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/commands/server/server.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::sync {

namespace runtime = platform::runtime;
using platform::docs::NamespaceId;

namespace {

// Servers whose repair is waiting to run, process-wide; a server leaves it
// when its repair wakes, so a request during the repair schedules the next.
struct PendingKeyRepairs {
  std::mutex mutex;
  std::set<NamespaceId> servers;
};

PendingKeyRepairs& pending_key_repairs() {
  static PendingKeyRepairs pending;
  return pending;
}

runtime::Task<void> repair(Context ctx, NamespaceId ns) {
  auto meta = co_await commands::server::read_server_meta(*ctx.state, ns);
  // Metadata that cannot be read or is absent ends this repair without a retry; the next request
  // starts another.
  if (!meta || !*meta) co_return;
  co_await channelkeys::repair(*ctx.state, ns, **meta);
}

runtime::Task<void> repair_after(Context ctx, NamespaceId ns, std::chrono::milliseconds delay, bool scheduled) {
  co_await runtime::sleep(delay);
  if (scheduled) {
    // The lock ends with this block, because the repair below suspends and the mutex must not be
    // held across that.
    auto& pending = pending_key_repairs();
    std::lock_guard lock(pending.mutex);
    pending.servers.erase(ns);
  }
  co_await repair(std::move(ctx), ns);
}

}  // namespace

void schedule_key_repair(const Context& ctx, const NamespaceId& ns) {
  auto& pending = pending_key_repairs();
  std::lock_guard lock(pending.mutex);
  // Three requests within the delay insert the server once, so one task is spawned.
  if (!pending.servers.insert(ns).second) return;
  runtime::spawn(ctx.executor, repair_after(ctx, ns, ctx.timers.key_repair_debounce, true));
}

void spawn_first_key_repair(const Context& ctx, const NamespaceId& ns) {
  runtime::spawn(ctx.executor, repair_after(ctx, ns, ctx.timers.first_key_repair, false));
}

}  // namespace quor::p2p::sync
