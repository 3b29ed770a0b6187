// Sealed call frames and sending keys as a forwarder passes them on from
// other participants: open to what was sealed, or are refused.
#include <cstdlib>

#include "core/callseal.h"
#include "fuzz/core/overlay.h"

namespace callseal = quor::core::callseal;

// Everything sealed is static, so it is made on the first input and reused. The order matters: the
// sealed values are built from the keys, binding and frame declared above them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const callseal::SendingKey sending{quor::core::crypto::AeadKey{3}, 4};
  static const auto pair = callseal::pair_key(std::array<std::uint8_t, 32>{8});
  static const callseal::Binding binding{"alice", "bob", "device-a", "device-b"};
  static const quor::Bytes frame{1, 2, 3, 4, 5, 6, 7, 8, 9};
  static const quor::Bytes audio = callseal::seal_audio(sending, 77, frame);
  static const quor::Bytes video = *callseal::seal_video(sending, 78, frame);
  static const quor::Bytes key = callseal::seal_key(pair, binding, sending);
  // Without a first byte there is no selector, and size - 1 would wrap around to a huge length.
  if (size == 0) return 0;
  quor::ByteView input(data + 1, size - 1);
  // The remainder picks the target: a first byte of 7 gives 1, the video frame.
  switch (data[0] % 3) {
    case 0: {
      auto candidate = quor::fuzz::overlay(audio, input);
      (void)callseal::audio_key_id(candidate);
      auto opened = callseal::open_audio(sending, candidate);
      if (opened && *opened != frame) std::abort();
      break;
    }
    case 1: {
      auto candidate = quor::fuzz::overlay(video, input);
      (void)callseal::video_key_id(candidate);
      // A refusal passes, even for unchanged bytes; only opening to different content aborts.
      auto opened = callseal::open_video(sending, candidate);
      if (opened && *opened != frame) std::abort();
      break;
    }
    default: {
      auto opened = callseal::open_key(pair, binding, quor::fuzz::overlay(key, input));
      if (opened && *opened != sending) std::abort();
      break;
    }
  }
  return 0;
}
