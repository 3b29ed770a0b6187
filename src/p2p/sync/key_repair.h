// When a server's channel keys are repaired (copies issued to members that
// hold none): once a while after its sync starts, and shortly after each
// request, requests that come within that while served by one repair.
#pragma once

#include "platform/docs/keys.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::sync {

// Returns at once; the repair runs `timers.key_repair_debounce` later unless
// one is already waiting for this server.
void schedule_key_repair(const Context& ctx, const platform::docs::NamespaceId& ns);

// The repair `timers.first_key_repair` after a server's sync starts.
void spawn_first_key_repair(const Context& ctx, const platform::docs::NamespaceId& ns);

}  // namespace quor::p2p::sync
