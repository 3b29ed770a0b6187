/*
 * Converts frames to and from bytes: the kind's byte, the topic or its number, then a hop count
 * and a payload for the kinds that have them. Encoder and decoder ask the same two helpers which
 * parts follow, so both agree on the layout. An encoded frame can also have its topic swapped for
 * a number without being decoded.
 */
#include "platform/gossip/frame.h"

#include "platform/gossip/wire.h"

namespace quor::platform::gossip {
namespace {

bool has_payload(Frame::Kind kind) {
  switch (kind) {
    case Frame::Kind::kJoin:
    case Frame::Kind::kAccept:
    case Frame::Kind::kLeave:
    case Frame::Kind::kPrune:
    case Frame::Kind::kPing:
    case Frame::Kind::kPong:
      return false;
    // A new kind counts as carrying a payload unless listed above.
    default:
      return true;
  }
}

bool has_hops(Frame::Kind kind) {
  return kind == Frame::Kind::kHopMessage || kind == Frame::Kind::kDeltaMessage || kind == Frame::Kind::kShortDelta;
}

}  // namespace

Bytes encode(const Frame& frame) {
  wire::Writer w;
  if (frame.number) {
    w.u8(static_cast<std::uint8_t>(frame.kind) | Frame::kNumbered);
    w.varint(*frame.number);
  } else {
    w.u8(static_cast<std::uint8_t>(frame.kind));
    w.fixed(frame.topic);
  }
  if (has_hops(frame.kind)) w.u8(frame.hops);
  if (has_payload(frame.kind)) w.bytes(frame.payload);
  return w.take();
}

Result<Frame> decode_frame(ByteView bytes, std::size_t max_payload) {
  wire::Reader r(bytes, "malformed broadcast frame");
  Frame frame;
  std::uint8_t kind = QUOR_TRY(r.u8());
  const bool is_numbered = kind & Frame::kNumbered;
  kind = static_cast<std::uint8_t>(kind & ~Frame::kNumbered);
  // Bit 0x80 survives the mask, so a byte with it set is refused here too.
  if (kind > static_cast<std::uint8_t>(Frame::Kind::kShortDelta)) return fail(r.error());
  frame.kind = static_cast<Frame::Kind>(kind);
  if (is_numbered) {
    // `topic` stays zeroed; Gossip::handle fills it in from the number.
    frame.number = QUOR_TRY(r.varint());
  } else {
    frame.topic = QUOR_TRY(r.array<32>());
  }
  if (has_hops(frame.kind)) frame.hops = QUOR_TRY(r.u8());
  if (has_payload(frame.kind)) {
    // A second reader peeks at the length, leaving `r` in front of it, so an oversized payload
    // gets its own error.
    auto len = wire::Reader(bytes.subspan(bytes.size() - r.remaining()), "").varint();
    if (len && *len > max_payload) return fail("broadcast message is too large");
    ByteView payload = QUOR_TRY(r.bytes(max_payload));
    frame.payload.assign(payload.begin(), payload.end());
  }
  QUOR_TRY(r.finish());
  return frame;
}

Bytes numbered(ByteView encoded, std::uint64_t number) {
  constexpr std::size_t kTopicEnd = 1 + sizeof(TopicId);
  // A frame too short to hold a topic, or already numbered, is copied unchanged. Otherwise a
  // 33-byte kPing given number 5 shrinks to 0x49, 0x05.
  if (encoded.size() < kTopicEnd || (encoded[0] & Frame::kNumbered)) return Bytes(encoded.begin(), encoded.end());
  wire::Writer w;
  w.u8(encoded[0] | Frame::kNumbered);
  w.varint(number);
  w.fixed(encoded.subspan(kTopicEnd));
  return w.take();
}

}  // namespace quor::platform::gossip
