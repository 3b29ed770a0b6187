// Camera and screen video: the page hands over encoded chunks; each goes to
// every peer in our channel on a unidirectional stream of its own, framed as
// version 1, layer, keyframe, sequence and timestamp (both 4 bytes, little
// endian), then the chunk.
#include <chrono>
#include <string>

#include "core/public_key.h"
#include "platform/shell/shell.h"
#include "src/events.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

constexpr std::uint8_t kVideoVersion = 1;
constexpr std::uint8_t kScreenLayer = 2;

// Milliseconds since the first chunk this process stamped, wrapping.
std::uint32_t video_clock() {
  static const auto start = std::chrono::steady_clock::now();
  const auto since = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get_u32(ByteView in) {
  return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

Status Voice::start_video() {
  if (!current().channel_id) return fail("there is no call to send video to");
  if (!camera_.exchange(true)) announce();
  return ok();
}

Status Voice::start_screen() {
  if (!current().channel_id) return fail("there is no call to share a screen with");
  if (!screen_.exchange(true)) announce();
  return ok();
}

void Voice::stop_video() {
  if (camera_.exchange(false)) announce();
}

void Voice::stop_screen() {
  if (screen_.exchange(false)) announce();
}

Status Voice::send_video(std::uint8_t layer, bool keyframe, ByteView data) {
  if (layer > kScreenLayer) return fail("there is no video layer " + std::to_string(layer));
  if (!(layer == kScreenLayer ? screen_.load() : camera_.load())) return ok();
  // A direct receiver reads at most kVideoLimit bytes header included: a
  // bigger chunk would leave and never arrive.
  if (data.size() > kVideoLimit - kVideoHeader) return fail("that video frame is too large to send");
  auto chunk = std::make_shared<Bytes>();
  chunk->reserve(kVideoHeader + data.size());
  chunk->push_back(kVideoVersion);
  chunk->push_back(layer);
  chunk->push_back(keyframe ? 1 : 0);
  put_u32(*chunk, video_sequence_.fetch_add(1));
  put_u32(*chunk, video_clock());
  chunk->insert(chunk->end(), data.begin(), data.end());
  const Chunk shared = std::move(chunk);
  const std::uint8_t bit = 1u << layer;
  forward_video(shared, bit, keyframe);

  const Current call = current();
  if (!call.namespace_id || !call.channel_id) return ok();
  std::lock_guard lock(peers_mutex_);
  for (auto& [id, peer] : peers_) {
    if (peer->state.namespace_id != *call.namespace_id || peer->state.channel_id != call.channel_id) continue;
    // After an overflow the peer's decoder needs a keyframe of the layer
    // before later chunks make sense again.
    if ((peer->keyframe_wait & bit) && !keyframe) continue;
    auto refused = peer->video.try_send(shared);
    if (!refused) peer->keyframe_wait &= ~bit;
    else if (refused->full()) peer->keyframe_wait |= bit;
  }
  return ok();
}

void Voice::receive_video(const NodeId& peer, ByteView chunk) {
  if (chunk.size() <= kVideoHeader || chunk[0] != kVideoVersion || chunk[1] > kScreenLayer) return;
  if (!shares_our_channel(peer)) return;
  const std::uint8_t layer = chunk[1];
  auto shows = [&](const std::optional<Sending>& reported) {
    return !reported || (layer == kScreenLayer ? reported->screen : reported->camera);
  };
  bool sending = false;
  if (auto carried = forwarded_sending(peer)) {
    sending = shows(carried);
  } else {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(peer);
    if (it != peers_.end()) sending = shows(it->second->state.sending);
  }
  if (!sending) return;
  auto app = this->app();
  if (!app) return;
  events::emit_video_chunk(*app, core::public_key_text(peer), layer, chunk[2] != 0, get_u32(chunk.subspan(7)),
                           chunk.subspan(kVideoHeader), get_u32(chunk.subspan(3)));
}

}  // namespace quor::p2p::voice
