// WAV files for the sound tests: speech made by espeak-ng and sox is read
// in, and test signals are written out for opusenc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace quor::testing::audio {

struct Wav {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  std::vector<float> samples;  // interleaved, in [-1, 1]
};

// 16-bit PCM or 32-bit float.
Result<Wav> read_wav(const std::filesystem::path& path);
// 16-bit PCM.
Status write_wav(const std::filesystem::path& path, const Wav& wav);

}  // namespace quor::testing::audio
