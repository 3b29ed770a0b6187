// Media through the carrier: our frames and chunks sealed under our sending
// key going up, the others' coming down behind their sender's node id and
// opened with the key that sender gave us; and the watch that notices the
// carrier gone.
#include <utility>

#include "core/crypto.h"
#include "core/public_key.h"
#include "platform/runtime/spawn.h"
#include "src/audio/playback.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/tasks.h"
#include "src/tray.h"

namespace quor::p2p::voice {
namespace {

using forward::Forward;
using platform::net::Connection;
using platform::runtime::Receiver;

// The sender in front of relayed media, when it is a valid key.
std::optional<NodeId> relayed_sender(ByteView relayed) {
  if (relayed.size() <= forward::kSenderPrefix) return std::nullopt;
  NodeId sender{};
  std::copy_n(relayed.begin(), sender.size(), sender.begin());
  if (!core::crypto::is_valid_point(sender)) return std::nullopt;
  return sender;
}

// The first of the sender's keys (oldest first) with `id`.
const core::callseal::SendingKey* key_of(const Forward& call, const NodeId& sender, std::uint8_t id) {
  auto keys = call.keys_received.find(sender);
  if (keys == call.keys_received.end()) return nullptr;
  for (const auto& key : keys->second)
    if (key.id == id) return &key;
  return nullptr;
}

Task<void> receive_forwarded_audio(std::weak_ptr<Voice> weak, Connection carrier) {
  for (;;) {
    auto datagram = co_await carrier.read_datagram();
    if (!datagram) co_return;
    auto sender = relayed_sender(*datagram);
    if (!sender) continue;
    auto voice = weak.lock();
    if (!voice) co_return;
    voice->open_forwarded_audio(*sender, ByteView(*datagram).subspan(forward::kSenderPrefix));
  }
}

// One stream at a time: the next is taken once this one is handled.
Task<void> receive_forwarded_video(std::weak_ptr<Voice> weak, Connection carrier) {
  for (;;) {
    auto stream = co_await carrier.accept_uni();
    if (!stream) co_return;
    auto relayed = co_await stream->read_to_end(forward::kRelayedVideoLimit);
    if (!relayed) continue;
    auto sender = relayed_sender(*relayed);
    if (!sender) continue;
    auto voice = weak.lock();
    if (!voice) co_return;
    const ByteView sealed = ByteView(*relayed).subspan(forward::kSenderPrefix);
    auto chunk = voice->with_carried([&](Forward* call) -> std::optional<Bytes> {
      auto id = core::callseal::video_key_id(sealed);
      if (!call || !id) return std::nullopt;
      const auto* key = key_of(*call, *sender, *id);
      if (!key) return std::nullopt;
      return core::callseal::open_video(*key, sealed);
    });
    if (chunk) voice->receive_video(*sender, *chunk);
  }
}

Task<void> announce_and_dial(std::shared_ptr<state::AppState> state, std::string ns) {
  co_await presence::announce_to(*state, ns);
  connect_occupants(*state, ns);
}

}  // namespace

namespace forward {

std::vector<platform::runtime::AbortHandle> carry_media(platform::runtime::Executor executor,
                                                        std::shared_ptr<Voice> voice, Connection carrier,
                                                        Receiver<Chunk> video) {
  using platform::runtime::spawn;
  return {spawn(executor, receive_forwarded_audio(voice, carrier)).abort_handle(),
          spawn(executor, receive_forwarded_video(voice, carrier)).abort_handle(),
          spawn(executor, send_video_streams(executor, carrier, std::move(video))).abort_handle()};
}

Task<void> watch_carrier(std::shared_ptr<Voice> voice, Connection carrier,
                         std::vector<platform::runtime::AbortHandle> tasks) {
  (void)co_await carrier.closed();
  for (const auto& task : tasks) task.abort();
  // Only the call this watch's connection carries is taken out: a hang-up
  // or a move to another carrier has already replaced it.
  auto gone = voice->take_carried_on(carrier);
  if (!gone) co_return;
  if (gone->via_vps) {
    logging::debug(kLogTarget, "the VPS carrying this call went away; calling everybody directly");
    gone.reset();
    voice->call_everybody_directly();
    co_return;
  }
  logging::debug(kLogTarget, "the instance carrying this call went away");
  gone.reset();
  const Current call = voice->current();
  voice->leave();
  // The tray no longer offers to leave a call that is over.
  if (auto state = voice->app_state()) state->set_voice_label(std::nullopt);
  auto app = voice->app();
  if (call.namespace_id && call.channel_id && app) {
    events::emit_voice_removed(*app, *call.namespace_id, *call.channel_id, events::VoiceRemoval::kDropped);
    run::voice_state_changed(*app);
  }
}

}  // namespace forward

void Voice::forward_video(std::shared_ptr<const Bytes> chunk, std::uint8_t layer_bit, bool keyframe) {
  with_carried([&](Forward* call) {
    if (!call) return;
    // After an overflow the layer waits for a keyframe; nothing is sealed
    // and no counter value is used meanwhile.
    if ((call->layers_dropped & layer_bit) && !keyframe) return;
    auto sealed = core::callseal::seal_video(call->key, call->video_counter + 1, *chunk);
    if (!sealed) return;
    ++call->video_counter;
    auto refused = call->video.try_send(std::make_shared<const Bytes>(*std::move(sealed)));
    if (!refused) call->layers_dropped &= ~layer_bit;
    else if (refused->full()) call->layers_dropped |= layer_bit;
  });
}

void Voice::open_forwarded_audio(const NodeId& sender, ByteView sealed) {
  bool fresh = false;
  auto frame = with_carried([&](Forward* call) -> std::optional<std::pair<std::uint32_t, Bytes>> {
    auto id = core::callseal::audio_key_id(sealed);
    if (!call || !id) return std::nullopt;
    const auto* key = key_of(*call, sender, *id);
    if (!key) return std::nullopt;
    auto opened = core::callseal::open_audio(*key, sealed);
    if (!opened) return std::nullopt;
    auto [in_use, first] = call->audio_keys.try_emplace(sender, *id);
    if (!first && in_use->second != *id) {
      // Late frames under the key the sender has left behind are stale.
      if (key != &call->keys_received[sender].back()) return std::nullopt;
      in_use->second = *id;
      fresh = true;
    }
    const std::uint32_t counter = (std::uint32_t(sealed[2]) << 24) | (sealed[3] << 16) | (sealed[4] << 8) | sealed[5];
    return std::pair(counter, *std::move(opened));
  });
  if (!frame || !shares_our_channel(sender)) return;
  if (fresh) playback_->remove_peer(sender);
  playback_->receive_frame(sender, frame->first, frame->second);
}

void Voice::call_everybody_directly() {
  auto state = app_state();
  if (!state) return;
  const Current call = current();
  if (!call.namespace_id) return;
  emit_participants();
  spawn_background(announce_and_dial(std::move(state), *call.namespace_id));
}

}  // namespace quor::p2p::voice
