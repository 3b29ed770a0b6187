/*
 * Converts between WAV files and interleaved floats, holding the whole file in memory both ways.
 * Reading walks the chunks and returns at the first data chunk, so the format chunk must come
 * before it. Writing produces a fixed 44-byte header and 16-bit samples. Numbers are copied in the
 * machine's own byte order, which matches the format on little-endian machines only.
 */
#include "tests/support/audio/wav.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace quor::testing::audio {
namespace {

// Copies instead of casting the pointer, as a field need not be aligned for T. The caller makes
// sure that enough bytes are there.
template <class T>
T read_le(const std::uint8_t* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The width written follows T, so the callers spell the type out.
template <class T>
void put_le(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

Result<Wav> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return fail(path.string() + " is not a WAV file");
  Wav wav;
  std::uint16_t format = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = read_le<std::uint32_t>(&bytes[at + 4]);
    const std::uint8_t* body = &bytes[at + 8];
    // A size beyond the end of the file is cut to what is there: with 1000 promised and 600 left,
    // 600 bytes are read.
    std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
      format = read_le<std::uint16_t>(body);
      wav.channels = read_le<std::uint16_t>(body + 2);
      wav.sample_rate = read_le<std::uint32_t>(body + 4);
      bits = read_le<std::uint16_t>(body + 14);
      // WAVE_FORMAT_EXTENSIBLE keeps the real format in its sub-format.
      if (format == 0xFFFE && available >= 26) format = read_le<std::uint16_t>(body + 24);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (format == 1 && bits == 16) {
        // Dividing by 32768 maps -32768 to exactly -1. A last odd byte is dropped.
        for (std::size_t i = 0; i + 2 <= available; i += 2) wav.samples.push_back(read_le<std::int16_t>(body + i) / 32768.0f);
      } else if (format == 3 && bits == 32) {
        for (std::size_t i = 0; i + 4 <= available; i += 4) wav.samples.push_back(read_le<float>(body + i));
      } else {
        return fail(path.string() + ": only 16-bit PCM and 32-bit float are read");
      }
      return wav;
    }
    // Chunks are padded to an even length, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return fail(path.string() + " has no data");
}

Status write_wav(const std::filesystem::path& path, const Wav& wav) {
  std::string out = "RIFF";
  std::uint32_t data_bytes = static_cast<std::uint32_t>(wav.samples.size() * 2);
  // The size after this field: 4 for "WAVE", 24 for the format chunk and 8 for the data header,
  // plus the samples.
  put_le<std::uint32_t>(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_le<std::uint32_t>(out, 16);
  put_le<std::uint16_t>(out, 1);
  put_le<std::uint16_t>(out, wav.channels);
  put_le<std::uint32_t>(out, wav.sample_rate);
  // Bytes per second, then bytes per frame: 96000 and 2 for mono at 48 kHz.
  put_le<std::uint32_t>(out, wav.sample_rate * wav.channels * 2);
  put_le<std::uint16_t>(out, static_cast<std::uint16_t>(wav.channels * 2));
  put_le<std::uint16_t>(out, 16);
  out += "data";
  put_le<std::uint32_t>(out, data_bytes);
  // Writing scales by 32767 and reading by 32768, so 1.0 comes back as about 0.99997.
  for (float x : wav.samples) put_le<std::int16_t>(out, static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Also catches a file that could not be opened, since writing to it sets the error state.
  if (!file) return fail("cannot write " + path.string());
  return ok();
}

}  // namespace quor::testing::audio
