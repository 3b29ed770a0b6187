// Speech between the devices of a call: each 20 ms Opus frame goes as one
// unreliable datagram (voice/datagram.h) to every directly connected peer
// in our channel.
#include <vector>

#include "src/audio/engine.h"
#include "src/audio/playback.h"
#include "src/p2p/voice/datagram.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

constexpr std::uint8_t kAudioMarker = 0xA0;
constexpr std::size_t kAudioHeader = 5;

}  // namespace

Bytes audio_datagram(std::uint32_t sequence, ByteView frame) {
  Bytes datagram;
  datagram.reserve(kAudioHeader + frame.size());
  datagram.push_back(kAudioMarker);
  for (int shift = 0; shift < 32; shift += 8) datagram.push_back(static_cast<std::uint8_t>(sequence >> shift));
  datagram.insert(datagram.end(), frame.begin(), frame.end());
  return datagram;
}

std::optional<AudioDatagram> read_audio_datagram(ByteView datagram) {
  if (datagram.size() < kAudioHeader || datagram[0] != kAudioMarker) return std::nullopt;
  const std::uint32_t sequence = datagram[1] | (datagram[2] << 8) | (datagram[3] << 16) |
                                 (static_cast<std::uint32_t>(datagram[4]) << 24);
  return AudioDatagram{sequence, datagram.subspan(kAudioHeader)};
}

void Voice::send_audio(std::uint32_t sequence, ByteView frame) {
  // The carrier gets the frame sealed, under a counter of its own.
  with_carried([&](forward::Forward* carried) {
    if (!carried) return;
    const Bytes sealed = core::callseal::seal_audio(carried->key, ++carried->audio_counter, frame);
    (void)carried->connection.send_datagram(sealed);
  });
  const Current call = current();
  if (!call.namespace_id || !call.channel_id) return;
  const Bytes datagram = audio_datagram(sequence, frame);
  std::vector<platform::net::Connection> to;
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [id, peer] : peers_)
      if (peer->state.namespace_id == *call.namespace_id && peer->state.channel_id == call.channel_id)
        to.push_back(peer->connection);
  }
  // A datagram the transport cannot take is simply gone: speech is never
  // resent.
  for (auto& connection : to) (void)connection.send_datagram(datagram);
}

void Voice::receive_audio(const NodeId& peer, ByteView datagram) {
  const auto audio = read_audio_datagram(datagram);
  if (!audio || !shares_our_channel(peer)) return;
  // Each frame costs a decode: a peer gets no more than its allowance.
  const bool allowed = with_peers([&](auto& peers) {
    auto it = peers.find(peer);
    return it != peers.end() && it->second->audio.take(AudioAllowance::Clock::now());
  });
  if (!allowed) return;
  playback_->receive_frame(peer, audio->sequence, audio->frame);
}

void Voice::stop_audio() {
  std::unique_ptr<audio::AudioEngine> engine;
  {
    std::lock_guard lock(audio_mutex_);
    engine = std::move(audio_);
  }
  // The engine stops as its handle goes; its frame queue closes behind it.
  engine.reset();
  std::optional<platform::runtime::AbortHandle> watch;
  {
    std::lock_guard lock(link_mutex_);
    watch = std::exchange(link_watch_, std::nullopt);
  }
  if (watch) watch->abort();
}

}  // namespace quor::p2p::voice
