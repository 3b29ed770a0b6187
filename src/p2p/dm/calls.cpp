/*
 * Picks one namespace out of a conversation's two halves and runs the direct call's presence
 * there. Joining goes from the cheapest way to the slowest: hand the devices to a running topic,
 * start a presence task, or leave a spawned coroutine to retry. Hanging up is inferred from
 * successive looks at the live channels. The set behind answered() remembers an earlier sighting,
 * so absence alone ends nothing.
 */
#include "src/p2p/dm/calls.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/dm/log_target.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::dm {

namespace {
}

std::optional<platform::docs::NamespaceId> call_namespace(const state::AppState& state, std::string_view account) {
  return call_namespace(both_halves(state, account));
}

std::optional<platform::docs::NamespaceId> call_namespace(const std::vector<platform::docs::NamespaceId>& halves) {
  if (halves.size() < 2) return std::nullopt;
  // With halves "3a.." (ours) and "9f..", this end holds [3a, 9f] and the friend [9f, 3a]; both
  // return 3a.
  return halves[0].to_string() <= halves[1].to_string() ? halves[0] : halves[1];
}

// Parameters are taken by value because this runs detached: join_call_presence and its locals are
// gone while it still sleeps.
Task<void> retry_call_presence(sync::Context ctx, std::string ns, std::vector<core::crypto::PublicKey> devices) {
  for (int i = 0; i < kPresenceRetries; ++i) {
    // Sleeps before trying, since the caller's own attempt has only just failed.
    co_await platform::runtime::sleep(ctx.timers.presence_retry);
    if (ctx.neighbours->join_presence(*ctx.state, ns, devices)) co_return;
  }
}

Task<void> join_call_presence(const sync::Context& ctx, std::string_view account) {
  const auto ns = call_namespace(*ctx.state, account);
  if (!ns) co_return;
  const std::string ns_text = ns->to_string();
  std::vector<core::crypto::PublicKey> devices;
  for (const auto& peer : conversation_peers(*ctx.state, account)) devices.push_back(peer.node_id);
  if (ctx.neighbours->join_presence(*ctx.state, ns_text, devices)) co_return;
  if (ctx.neighbours->spawn_presence(*ctx.app, ctx.node(), ns_text, devices)) co_return;  // it starts with them
  // Claimed but its topic is not up yet.
  platform::runtime::spawn(ctx.executor, retry_call_presence(ctx, ns_text, std::move(devices)));
}

std::optional<std::string> call_partner(const state::AppState& state, std::string_view ns) {
  auto friends = state.friends();
  if (!friends) return std::nullopt;
  for (const auto& f : *friends) {
    // The call namespace is recomputed for each friend until one matches, so the cost grows with
    // the friend list.
    const auto call = call_namespace(state, f.account);
    if (call && call->to_string() == ns) return f.account;
  }
  return std::nullopt;
}

Answered& answered() {
  static Answered set;
  return set;
}

bool partner_hung_up(std::set<std::string>& answered, std::string_view channel, bool present) {
  if (present) {
    // Moving from channel "a" to "b" leaves {"b"}, so a later absence from "a" is not taken for a
    // hang-up.
    std::erase_if(answered, [&](const std::string& c) { return c != channel; });
    answered.emplace(channel);
    return false;
  }
  // The first absence after a sighting erases 1 and gives true; repeats, or a call not yet
  // answered, erase 0 and give false.
  return answered.erase(std::string(channel)) > 0;
}

Task<void> end_call_if_partner_left(const sync::Context& ctx, std::string_view ns) {
  const auto call = ctx.state->voice().current();
  if (!call.namespace_id || !call.channel_id || *call.namespace_id != ns) co_return;
  const auto partner = call_partner(*ctx.state, ns);
  if (!partner) co_return;
  // Stays false when the channel is no longer listed at all, which counts as the partner being
  // absent.
  bool present = false;
  for (const auto& channel : ctx.state->live_channels(ns))
    if (channel.id == *call.channel_id) present = std::ranges::find(channel.accounts, *partner) != channel.accounts.end();
  bool hung = false;
  {
    // The lock covers only this block, so it is released before the coroutine can suspend in
    // leave_call.
    Answered& set = answered();
    std::lock_guard lock(set.mutex);
    hung = partner_hung_up(set.channels, *call.channel_id, present);
  }
  if (!hung) co_return;
  logging::info(kTarget, "the other end hung up; ending the call here too", {{"namespace_id", std::string(ns)}});
  co_await ctx.neighbours->leave_call(*ctx.app, *ctx.state);
}

}  // namespace quor::p2p::dm
