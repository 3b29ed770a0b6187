// A server's VPS host as its sync follows it: taken up shortly after the sync
// starts, then asked which of the server's devices it sees, at start and
// after every tick, one question at a time.
#pragma once

#include <atomic>
#include <memory>

#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::sync {

// Once per start of a server's sync, `timers.host_follow_up` after it: takes
// up the current binding (showing a changed host) or checks in with the
// recorded host, then asks for the host's peers.
void spawn_host_follow_up(const Context& ctx, const platform::docs::NamespaceId& ns);

// Records the devices the host reports present, without this one; none when
// the server has no host or the host does not hold it or cannot be asked.
platform::runtime::Task<void> refresh_host_peers(const Context& ctx, const platform::docs::NamespaceId& ns);

// Starts a refresh unless the one `running` marks is still going, or the
// server has no host and no host peers recorded.
void spawn_host_refresh(const Context& ctx, const platform::docs::NamespaceId& ns,
                        std::shared_ptr<std::atomic<bool>> running);

}  // namespace quor::p2p::sync
