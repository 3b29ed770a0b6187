/*
 * Puts libopus encoders and decoders behind movable C++ owners. Creation makes the owning state
 * first and the codec inside it, so the state's destructor releases the codec on each path. Codec
 * errors come back as failed results carrying libopus's own text. A moved-from object has no state
 * left and may only be assigned to or destroyed.
 */
#include "platform/audio/opus.h"

#include <opus.h>

#include <algorithm>
#include <string>

namespace quor::platform::audio::opus {
namespace {

// For control calls, which answer just a status; encode and decode answer a count or a negative
// code, so they test the sign instead.
Status check(int code) {
  if (code == OPUS_OK) return ok();
  return fail(opus_strerror(code));
}

}  // namespace

struct Encoder::State {
  OpusEncoder* encoder = nullptr;
  ~State() { opus_encoder_destroy(encoder); }
};

struct Decoder::State {
  OpusDecoder* decoder = nullptr;
  ~State() { opus_decoder_destroy(decoder); }
};

Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete; the header only
// declares it, and unique_ptr cannot delete an incomplete type.
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

Result<Encoder> Encoder::create() {
  int err = OPUS_OK;
  auto state = std::make_unique<State>();
  state->encoder = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || !state->encoder) return fail(opus_strerror(err));
  // A refused switch leaves plain frames, which still play.
  (void)opus_encoder_ctl(state->encoder, OPUS_SET_INBAND_FEC(1));
  return Encoder(std::move(state));
}

Status Encoder::set_bitrate(std::uint32_t bits_per_second) {
  return check(opus_encoder_ctl(state_->encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bits_per_second))));
}

Status Encoder::set_packet_loss_percent(std::uint32_t percent) {
  return check(opus_encoder_ctl(state_->encoder, OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(percent))));
}

Result<std::size_t> Encoder::encode(std::span<const std::int16_t> frame, std::span<std::uint8_t> out) {
  if (frame.size() != kFrameSamples) return fail("an Opus frame is 960 samples");
  // The packet limit is the smaller of the buffer and kMaxPacket: a 4000-byte buffer still gets at
  // most 1024 bytes.
  opus_int32 n = opus_encode(state_->encoder, frame.data(), static_cast<int>(frame.size()), out.data(),
                             static_cast<opus_int32>(std::min(out.size(), kMaxPacket)));
  if (n < 0) return fail(opus_strerror(n));
  return static_cast<std::size_t>(n);
}

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::create() {
  int err = OPUS_OK;
  auto state = std::make_unique<State>();
  state->decoder = opus_decoder_create(kSampleRate, 1, &err);
  if (err != OPUS_OK || !state->decoder) return fail(opus_strerror(err));
  return Decoder(std::move(state));
}

Result<std::size_t> Decoder::decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out) {
  // A null packet asks the codec to conceal a lost one.
  const unsigned char* data = packet.empty() ? nullptr : packet.data();
  // Room is capped at one frame. For a lost packet it is also the length to conceal: 960 samples
  // make 20 ms. The final 0 asks for normal decoding, not for the error-correction copy of an
  // earlier frame.
  int n = opus_decode(state_->decoder, data, static_cast<opus_int32>(packet.size()), out.data(),
                      static_cast<int>(std::min(out.size(), kFrameSamples)), 0);
  if (n < 0) return fail(opus_strerror(n));
  return static_cast<std::size_t>(n);
}

}  // namespace quor::platform::audio::opus
