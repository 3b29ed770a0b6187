// An audio host without hardware: scripted devices (names, configuration
// counts, formats, opens that hang or fail, starts that fail), input played
// from a buffer and output recorded into one, and callbacks that run only
// when the test drives them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/host.h"

namespace quor::testing::audio {

using platform::audio::Direction;
using platform::audio::SampleFormat;
using platform::audio::StreamConfig;

struct ScriptedDevice {
  std::string name;
  bool input = false;
  bool output = false;
  // In each direction the device offers; an error: the list cannot be read.
  Result<std::size_t> configurations = std::size_t{4};
  Result<StreamConfig> config = StreamConfig{};
  // Building its stream fails with this text.
  std::optional<std::string> open_error;
  bool start_fails = false;
};

class BufferHost final : public platform::audio::Host {
 public:
  explicit BufferHost(std::vector<ScriptedDevice> devices = {});
  ~BufferHost() override;

  // --- the script
  // Names the default device of a direction; none: the host has no default.
  void set_default(Direction direction, std::optional<std::string> name);
  void fail_listing(Direction direction);
  // Opens wait until release_opens(), as a device that hangs does.
  void hold_opens();
  void release_opens();
  // What the microphone hears: interleaved samples in [-1, 1] at the input
  // stream's rate and channel count; silence after its end.
  void set_input(std::vector<float> samples);

  // --- driving the callbacks
  // Runs the started input stream's callback on the next `frames` frames of
  // the input; false when no input stream runs.
  bool feed(std::size_t frames);
  // Runs the started output stream's callback on a silent buffer of `frames`
  // frames and answers it as floats in [-1, 1] (16-bit samples / 32767);
  // none when no output stream runs.
  std::optional<std::vector<float>> play(std::size_t frames);

  // --- what happened
  // Streams built and not yet closed.
  std::size_t open_streams() const;
  // "input <name>" / "output <name>" for each closed stream, in order.
  std::vector<std::string> closed() const;
  // Waits (on a condition, not a clock) until `count` streams have closed;
  // false when `limit` passed first.
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Reports each stream's error callback with `text`.
  void report_errors(const std::string& text);

  // --- the host
  Result<std::vector<platform::audio::Device>> devices(Direction direction) override;
  Result<std::size_t> configuration_count(const platform::audio::Device& device, Direction direction) override;
  std::optional<platform::audio::Device> default_device(Direction direction) override;
  Result<StreamConfig> default_config(const platform::audio::Device& device, Direction direction) override;
  Result<std::unique_ptr<platform::audio::Stream>> open_input(const platform::audio::Device& device,
                                                              const StreamConfig& config,
                                                              platform::audio::InputCallbacks callbacks) override;
  Result<std::unique_ptr<platform::audio::Stream>> open_output(const platform::audio::Device& device,
                                                               const StreamConfig& config,
                                                               platform::audio::OutputCallbacks callbacks) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quor::testing::audio
