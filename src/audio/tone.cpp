/*
 * Opens an output stream on a thread of its own and feeds it a short faded sine. The caller of
 * play_test_tone waits on a thread channel until that thread reports that the stream started or
 * why it did not. After a success the thread only sleeps, while the stream's callbacks advance one
 * shared Tone. When the sleep ends, the thread's function returns and its stream goes with it.
 */
#include "src/audio/tone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "src/audio/devices.h"
#include "src/logging.h"

namespace quor::audio {
namespace {

using platform::audio::SampleFormat;

constexpr float kHz = 440.0f;
constexpr float kLevel = 0.25f;
constexpr float kFade = 0.05f;
constexpr float kLength = 0.7f;

template <class Sample, class Convert>
void fill(Tone& tone, std::span<Sample> buffer, Convert convert) {
  // A count of 0 is taken as 1, because the loop steps by it and would otherwise never end.
  std::size_t channels = std::max<std::uint16_t>(tone.channels, 1);
  for (std::size_t at = 0; at < buffer.size(); at += channels) {
    Sample s = convert(tone.next());
    // The smaller count keeps a cut-off last frame inside the buffer: with 2 channels and 5
    // samples, the frame at 4 gets one.
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), std::min(channels, buffer.size() - at), s);
  }
}

Result<std::unique_ptr<platform::audio::Stream>> open_tone(platform::audio::Host& host,
                                                           const std::optional<std::string>& name) {
  auto device = QUOR_TRY(choose_output(host, name));
  auto config = host.default_config(device, Direction::kOutput);
  if (!config) return fail("reading the speaker's format");
  // The callback shares ownership, so the Tone outlives this function.
  auto tone = std::make_shared<Tone>(Tone{config->channels, static_cast<float>(config->sample_rate)});
  platform::audio::OutputCallbacks callbacks;
  if (config->format == SampleFormat::kF32) callbacks.f32 = [tone](std::span<float> b) { tone->fill_f32(b); };
  else if (config->format == SampleFormat::kI16) callbacks.i16 = [tone](std::span<std::int16_t> b) { tone->fill_i16(b); };
  else return fail("unsupported speaker sample format: " + std::string(platform::audio::format_name(config->format)));
  callbacks.error = [](std::string err) { logging::warn(kLogTarget, "tone stream error", {{"err", err}}); };
  auto stream = QUOR_TRY(host.open_output(device, *config, std::move(callbacks)));
  if (!stream->start()) return fail("starting playback");
  return stream;
}

}  // namespace

float Tone::next() {
  elapsed += 1.0f / sample_rate;
  float p = phase + kHz / sample_rate;
  phase = p - std::floor(p);
  // The smallest of fade-in, full level and fade-out wins: 0.5 at 0.025 s, 1 at 0.3 s, 0.5 again
  // at 0.675 s, and 0 from 0.7 s on, so later callbacks write silence.
  float envelope = std::min({elapsed / kFade, 1.0f, std::max((kLength - elapsed) / kFade, 0.0f)});
  return std::sin(phase * 6.2831855f) * kLevel * envelope;
}

void Tone::fill_f32(std::span<float> buffer) {
  fill(*this, buffer, [](float s) { return s; });
}

void Tone::fill_i16(std::span<std::int16_t> buffer) {
  fill(*this, buffer, [](float s) { return static_cast<std::int16_t>(std::clamp(s * 32767.0f, -32768.0f, 32767.0f)); });
}

Status play_test_tone(const DeviceHost& devices, std::optional<std::string> output, std::chrono::milliseconds play_for) {
  auto [answer_tx, answer_rx] = thread_channel<Status>();
  auto body = [host = devices.host, output = std::move(output), play_for, answer = std::move(answer_tx)]() mutable {
    auto stream = open_tone(*host, output);
    if (!stream) {
      (void)answer.send(fail(stream.error().message()));
      return;
    }
    (void)answer.send(ok());
    // The stream is a local, so sleeping here is what keeps it open.
    std::this_thread::sleep_for(play_for);
  };
  if (!spawn_device_thread("quor-tone", std::move(body))) return fail("spawning the tone thread");
  return wait_for_devices(answer_rx, "your speakers", devices.open_limit);
}

}  // namespace quor::audio
