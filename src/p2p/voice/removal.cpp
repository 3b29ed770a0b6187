/*
 * Decides who may end this device's call from outside, and puts other peers out of a room. An
 * incoming request becomes a background coroutine that first settles the sender's right, from
 * server data or from what is known of our own account's devices, and only then leaves the call
 * and emits an event for the app. In the other direction, Voice sends such requests through a
 * peer's control queue, and drop_non_members clears the channel of peers whose standing is
 * refused. The peer table's lock is held here just for short lookups and edits, never across a
 * co_await.
 */
#include "src/p2p/voice/removal.h"

#include <algorithm>
#include <utility>

#include "core/authority.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "platform/shell/shell.h"
#include "src/audio/playback.h"
#include "src/commands/server/server.h"
#include "src/commands/voice/voice.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {
namespace {

using platform::docs::NamespaceId;

// Owner or admin, by the member entries the sender's device wrote, and not
// removed since: a removal takes the standing its admission gave away.
Task<bool> runs_server(std::shared_ptr<state::AppState> state, std::string ns_text, std::string sender) {
  if (!state) co_return false;
  auto ns = NamespaceId::parse(ns_text);
  if (!ns) co_return false;
  auto meta = co_await commands::server::read_server_meta(*state, *ns);
  // A gap in the evidence, here a failed read or an absent record, answers no, so the request is
  // ignored rather than believed.
  if (!meta || !*meta) co_return false;
  const auto members = co_await authority::member_devices(*state, *ns);
  auto member = members.find(sender);
  if (member == members.end()) co_return false;
  const std::string account = member->second;
  authority::Reading reading(authority::Stores::of(state->node()), *ns);
  const std::string founding = authority::founding_device(*state, reading, **meta);
  const auto removed = co_await reading.lost_standing(**meta, founding);
  const std::uint64_t now = core::schema::now_millis();
  // Both the device and the account it speaks for must stand now: a removal of either one is
  // enough to refuse.
  if (!core::authority::stood_at(*removed, sender, now) || !core::authority::stood_at(*removed, account, now))
    co_return false;
  auto role = co_await authority::admitted_role(*state, *ns, **meta, account);
  co_return role == core::schema::MemberRole::owner || role == core::schema::MemberRole::admin;
}

Task<bool> is_our_device(std::shared_ptr<state::AppState> state, std::string ns_text, std::string sender) {
  if (!state) co_return false;
  const std::string ours = state->account_id();
  const auto devices = state->account_devices();
  // Sources that need no waiting come first; the server's member entries are read only when
  // neither the device list nor presence settles it.
  if (std::find(devices.begin(), devices.end(), sender) != devices.end()) co_return true;
  auto presence = state->device_presence(ns_text, sender);
  if (presence && presence->account == ours) co_return true;
  auto ns = NamespaceId::parse(ns_text);
  if (!ns) co_return false;
  const auto members = co_await authority::member_devices(*state, *ns);
  auto member = members.find(sender);
  co_return member != members.end() && member->second == ours;
}

Task<void> removal(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from) {
  const std::string sender = core::public_key_text(from);
  auto state = voice->app_state();
  const bool runs = co_await runs_server(state, ns, sender);
  if (!runs) {
    logging::warn(kLogTarget, "ignoring a removal from somebody who does not run this server", {{"peer", sender}});
    co_return;
  }
  logging::debug(kLogTarget, "removed from a voice channel", {{"peer", sender}, {"channel_id", channel}});
  voice->leave();
  if (auto app = voice->app()) events::emit_voice_removed(*app, ns, channel, events::VoiceRemoval::kRemoved);
}

Task<void> hand_over_here(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from) {
  const std::string sender = core::public_key_text(from);
  auto state = voice->app_state();
  const bool ours = co_await is_our_device(state, ns, sender);
  auto app = voice->app();
  if (!ours || !app) {
    logging::warn(kLogTarget, "ignoring a hand-over from a device that is not ours", {{"peer", sender}});
    co_return;
  }
  logging::debug(kLogTarget, "the call moved to another of our devices", {{"peer", sender}, {"channel_id", channel}});
  // The state is not null here, since is_our_device answers false without it.
  co_await commands::voice::leave_call(*app, *state);
  events::emit_voice_removed(*app, ns, channel, events::VoiceRemoval::kMoved);
}

}  // namespace

void start_removal(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from) {
  // The coroutine gets its own share of the Voice, which keeps it alive while the check waits; the
  // pointer is copied because the next line still uses it.
  auto task = removal(voice, std::move(ns), std::move(channel), from);
  voice->spawn_background(std::move(task));
}

void start_hand_over(std::shared_ptr<Voice> voice, std::string ns, std::string channel, NodeId from) {
  auto task = hand_over_here(voice, std::move(ns), std::move(channel), from);
  voice->spawn_background(std::move(task));
}

Task<bool> drop_non_members(Voice& voice, std::string ns) {
  bool dropped = false;
  // Judged without the peer table's lock: each question reads the server.
  for (const NodeId& peer : voice.peers_in_channels(ns)) {
    // The peer table may change during this wait, so the ids are a copy and put_out_of_channel
    // looks again: a peer that moved to another server meanwhile is left alone.
    const bool member = co_await in_server(voice, ns, peer);
    if (member || !voice.put_out_of_channel(peer, ns)) continue;
    logging::debug(kLogTarget, "a peer no longer in the server left its voice channel",
                   {{"peer", core::public_key_text(peer)}, {"namespace", ns}});
    dropped = true;
  }
  co_return dropped;
}

std::vector<NodeId> Voice::peers_in_channels(std::string_view ns) const {
  std::vector<NodeId> out;
  std::lock_guard lock(peers_mutex_);
  for (const auto& [id, peer] : peers_)
    if (peer->state.namespace_id == ns && peer->state.channel_id) out.push_back(id);
  return out;
}

bool Voice::put_out_of_channel(const NodeId& peer, std::string_view ns) {
  {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return false;
    PeerState& s = it->second->state;
    if (s.namespace_id != ns || !s.channel_id) return false;
    // Only the channel goes; the entry, its connection and its namespace stay, so a later room
    // claim can still arrive over the same connection.
    s.channel_id.reset();
  }
  // Runs with the lock released, and only when this call cleared the channel: a peer already out
  // returned above and its playback is not touched.
  playback_->remove_peer(peer);
  return true;
}

// Over a direct connection this only queues a request; the peer's entry in our table is not
// changed.
Task<void> Voice::remove_from_channel(NodeId peer, std::string ns, std::string channel) {
  // The carrier puts out those it serves.
  if (forwards_from(peer) && put_out_forwarded(peer)) co_return;
  auto queue = control_queue(peer);
  if (!queue) {
    logging::debug(kLogTarget, "no voice connection to remove them over", {{"peer", core::public_key_text(peer)}});
    co_return;
  }
  Control frame = Removed{std::move(ns), std::move(channel)};
  // A queue that closed meanwhile drops the frame: the peer is gone anyway.
  (void)co_await queue->send(std::move(frame));
}

Task<bool> Voice::hand_over(NodeId peer, std::string ns, std::string channel) {
  auto dialled = co_await dial(peer, ns);
  if (!dialled) {
    logging::debug(kLogTarget, "could not reach our other device to move the call",
                   {{"peer", core::public_key_text(peer)}, {"err", dialled.error().chain()}});
    co_return false;
  }
  // The connection can go between the dial and this lookup.
  auto queue = control_queue(peer);
  if (!queue) co_return false;
  Control frame = Moved{std::move(ns), std::move(channel)};
  auto sent = co_await queue->send(std::move(frame));
  // True means the queue accepted the frame, not that the call has moved: the writer task sends it
  // later, and the other device makes its own check.
  co_return sent.has_value();
}

}  // namespace quor::p2p::voice
