// The unsealed audio datagram of a direct voice connection: 0xA0, the
// sender's sequence number (4 bytes, little endian), then one Opus frame,
// possibly empty.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace quor::p2p::voice {

struct AudioDatagram {
  std::uint32_t sequence = 0;
  ByteView frame;  // inside the datagram read
};

Bytes audio_datagram(std::uint32_t sequence, ByteView frame);
// None for a datagram that is not audio: too short or another marker.
std::optional<AudioDatagram> read_audio_datagram(ByteView datagram);

}  // namespace quor::p2p::voice
