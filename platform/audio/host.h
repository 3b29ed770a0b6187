// The audio device layer: a host lists microphones and speakers, names their
// defaults and formats, and opens streams whose callbacks it drives. The
// application uses the PortAudio host (portaudio_host.h); tests use a
// buffer-backed one that plays and records from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quor::platform::audio {

enum class Direction { kInput, kOutput };

// Every sample format a device layer may report; the engine itself takes only
// 32-bit float and signed 16-bit.
enum class SampleFormat { kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU24, kU32, kU64, kF32, kF64, kDsdU8, kDsdU16, kDsdU32 };

// The short name users see in "unsupported ... sample format: i24".
std::string_view format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::kF32;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// A device as the host lists it: `index` is the host's own handle, valid
// until the host's list is read afresh.
struct Device {
  int index = -1;
  std::string name;
  friend bool operator==(const Device&, const Device&) = default;
};

// The callbacks of one stream. Exactly one data callback is set, for the
// stream's format; buffers are interleaved and hold whole frames as the
// device delivers them. They run on the host's audio thread and must not
// wait. `error` reports a failure of the running stream in the host's words.
struct InputCallbacks {
  std::function<void(std::span<const float>)> f32;
  std::function<void(std::span<const std::int16_t>)> i16;
  std::function<void(std::string)> error;
};
struct OutputCallbacks {
  std::function<void(std::span<float>)> f32;
  std::function<void(std::span<std::int16_t>)> i16;
  std::function<void(std::string)> error;
};

// An open stream; destroying it stops and closes it, after which no callback
// runs any more.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual Status start() = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The devices that offer `direction`, in the host's order; an error when
  // the list cannot be read.
  virtual Result<std::vector<Device>> devices(Direction direction) = 0;
  // How many stream configurations `device` offers in `direction`.
  virtual Result<std::size_t> configuration_count(const Device& device, Direction direction) = 0;
  virtual std::optional<Device> default_device(Direction direction) = 0;
  virtual Result<StreamConfig> default_config(const Device& device, Direction direction) = 0;
  // Builds a stream with the platform's default buffer size; it does not run
  // until started. The callbacks must match `config.format`.
  virtual Result<std::unique_ptr<Stream>> open_input(const Device& device, const StreamConfig& config,
                                                     InputCallbacks callbacks) = 0;
  virtual Result<std::unique_ptr<Stream>> open_output(const Device& device, const StreamConfig& config,
                                                      OutputCallbacks callbacks) = 0;
};

}  // namespace quor::platform::audio
