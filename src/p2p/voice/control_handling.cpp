// What a control frame from a directly connected peer does: hello and state
// update what we know of the peer; removed and moved start the checks of the
// removal and the hand-over when they name our call.
#include <type_traits>
#include <variant>

#include "core/public_key.h"
#include "src/audio/playback.h"
#include "src/logging.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/removal.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

bool about_our_call(const Current& call, const std::string& ns, const std::string& channel) {
  return call.namespace_id == ns && call.channel_id == channel;
}

}  // namespace

void Voice::update_peer(const NodeId& peer, std::string ns, std::optional<std::string> channel, bool muted,
                        std::optional<Sending> sending, std::optional<DeviceTag> device) {
  bool out_of_channel = false;
  bool changed = false;
  {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(peer);
    if (it != peers_.end()) {
      PeerState& s = it->second->state;
      const PeerState before = s;
      s.namespace_id = std::move(ns);
      s.channel_id = std::move(channel);
      s.muted = muted;
      s.sending = sending;
      if (device) {
        s.device_name = std::move(device->name);
        s.mobile = device->mobile;
      }
      out_of_channel = !s.channel_id;
      changed = !(s == before);
    }
  }
  // What was still queued from a peer that left its channel is not played.
  if (out_of_channel) playback_->remove_peer(peer);
  // A frame that changes nothing tells the page nothing: a peer repeating
  // itself costs no event per frame.
  if (changed) emit_participants();
}

void Voice::on_control(const NodeId& peer, Control frame) {
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, Hello>) {
          update_peer(peer, std::move(f.namespace_id), std::move(f.channel_id), f.muted, f.sending, std::move(f.device));
        } else if constexpr (std::is_same_v<F, State>) {
          update_peer(peer, std::move(f.namespace_id), std::move(f.channel_id), f.muted, f.sending, std::nullopt);
        } else if constexpr (std::is_same_v<F, Removed>) {
          if (!about_our_call(current(), f.namespace_id, f.channel_id)) {
            logging::debug(kLogTarget, "ignoring a removal for a channel we are not in",
                           {{"from", core::public_key_text(peer)}});
            return;
          }
          start_removal(shared_from_this(), std::move(f.namespace_id), std::move(f.channel_id), peer);
        } else {
          if (!about_our_call(current(), f.namespace_id, f.channel_id)) {
            logging::debug(kLogTarget, "ignoring a hand-over of a call we are not in",
                           {{"from", core::public_key_text(peer)}});
            return;
          }
          start_hand_over(shared_from_this(), std::move(f.namespace_id), std::move(f.channel_id), peer);
        }
      },
      frame);
}

}  // namespace quor::p2p::voice
