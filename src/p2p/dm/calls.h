// Calls between two friends: the namespace both ends agree on without
// talking first, its presence supplied with the conversation's devices, and
// ending the call here once the partner, seen in it, has left.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::dm {

using platform::runtime::Task;

// Tries of handing devices to a presence topic that is still starting.
inline constexpr int kPresenceRetries = 10;

// The half whose id text is bytewise smaller (ours on a tie): each end sees
// the other's half as theirs, so both pick the same. None until the friend's
// record names their half.
std::optional<platform::docs::NamespaceId> call_namespace(const state::AppState& state, std::string_view account);
// The same from the conversation's halves at hand (both_halves).
std::optional<platform::docs::NamespaceId> call_namespace(const std::vector<platform::docs::NamespaceId>& halves);

// Hands the conversation's devices to the call namespace's presence topic,
// starting its presence task when there is none, and trying again in the
// background while the task's topic is still starting.
Task<void> join_call_presence(const sync::Context& ctx, std::string_view account);

// The kPresenceRetries tries, each after ctx.timers.presence_retry; stops at
// the first that takes.
Task<void> retry_call_presence(sync::Context ctx, std::string ns, std::vector<core::crypto::PublicKey> devices);

// The friend whose call namespace has this text.
std::optional<std::string> call_partner(const state::AppState& state, std::string_view ns);

// The voice channels in which the partner of the direct call there has been
// seen; at most one after a sighting.
struct Answered {
  std::mutex mutex;
  std::set<std::string> channels;
};
// The process's one set, shared with the voice command that joins a channel.
Answered& answered();

// One observation of the partner in `channel`: being there makes it the one
// answered call (false); not being there tells whether they left an answered
// call (true once).
bool partner_hung_up(std::set<std::string>& answered, std::string_view channel, bool present);

// Leaves the current call when it is the direct call in `ns` and its partner,
// once seen in it, is gone.
Task<void> end_call_if_partner_left(const sync::Context& ctx, std::string_view ns);

}  // namespace quor::p2p::dm
