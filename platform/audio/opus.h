// Opus voice codec at 48 kHz mono in 20 ms frames: the encoder of one audio
// engine and the decoder of one peer's stream. opus.h stays in opus.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.h"

namespace quor::platform::audio::opus {

// Samples in one frame: 20 ms at 48 kHz.
inline constexpr std::size_t kFrameSamples = 960;
inline constexpr int kSampleRate = 48000;
// The largest packet we send or accept.
inline constexpr std::size_t kMaxPacket = 1024;

class Encoder {
 public:
  // VoIP application, in-band forward error correction on.
  static Result<Encoder> create();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;
  ~Encoder();

  Status set_bitrate(std::uint32_t bits_per_second);
  Status set_packet_loss_percent(std::uint32_t percent);
  // One frame of kFrameSamples samples into `out`; answers the packet length.
  Result<std::size_t> encode(std::span<const std::int16_t> frame, std::span<std::uint8_t> out);

 private:
  struct State;
  explicit Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Decoder {
 public:
  static Result<Decoder> create();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  ~Decoder();

  // One packet into `out` (room for kFrameSamples); an empty packet is a lost
  // one, which the codec conceals. Answers the samples written.
  Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out);

 private:
  struct State;
  explicit Decoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quor::platform::audio::opus
