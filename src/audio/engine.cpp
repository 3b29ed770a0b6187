/*
 * Runs a call's sound on a thread that opens the microphone and the speakers and then sleeps until
 * it is told to stop. The starter moves or copies what the thread needs into its closure, then
 * waits on an answer channel for success or an error text. Microphone blocks go from the input
 * callback to Capture, while the output callback asks Render to fill its buffer. Both sides share
 * one locked voice processor and the same playback state. Dropping the handle's stop sender wakes
 * the thread, which then releases both streams.
 */
#include "src/audio/engine.h"

#include <chrono>
#include <variant>

#include "platform/audio/processor.h"
#include "src/audio/capture.h"
#include "src/audio/devices.h"
#include "src/audio/locked_processor.h"
#include "src/audio/pcm.h"
#include "src/audio/playback.h"
#include "src/audio/render.h"
#include "src/logging.h"

namespace quor::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::Stream;
using SteadyClock = std::chrono::steady_clock;

// Members are destroyed in reverse order, so letting this go as a whole releases the output before
// the input; a caller that needs the opposite order must reset them itself.
struct Streams {
  std::unique_ptr<Stream> input;
  std::unique_ptr<Stream> output;
};

std::string elapsed_ms(SteadyClock::time_point since) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// These are the two sample formats for which the callbacks below have a path.
bool engine_format(SampleFormat f) { return f == SampleFormat::kF32 || f == SampleFormat::kI16; }

// Reads both formats before building the processor and the encoder, which in turn must exist
// before the input callback that uses them is made.
Result<Streams> open_streams(const DeviceHost& devices, std::shared_ptr<Playback> playback,
                             platform::runtime::Sender<AudioPacket> packets, const EngineOptions& options,
                             std::shared_ptr<CaptureControls> controls) {
  // Both elapsed times count from here, so the speakers' figure includes the time spent on the
  // microphone.
  auto started = SteadyClock::now();
  logging::debug(kLogTarget, "opening audio devices",
                 {{"input", options.input.value_or("")}, {"output", options.output.value_or("")}});
  auto& host = *devices.host;
  auto input = QUOR_TRY(choose_input(host, options.input));
  logging::debug(kLogTarget, "microphone opened", {{"elapsed_ms", elapsed_ms(started)}});
  auto output = QUOR_TRY(choose_output(host, options.output));
  logging::debug(kLogTarget, "speakers opened", {{"elapsed_ms", elapsed_ms(started)}});
  auto in_config = host.default_config(input, Direction::kInput);
  if (!in_config) return fail("reading the microphone's format");
  auto out_config = host.default_config(output, Direction::kOutput);
  if (!out_config) return fail("reading the speaker's format");
  logging::debug(kLogTarget, "opening audio devices",
                 {{"input", std::string(platform::audio::format_name(in_config->format))},
                  {"input_rate", std::to_string(in_config->sample_rate)},
                  {"output", std::string(platform::audio::format_name(out_config->format))},
                  {"output_rate", std::to_string(out_config->sample_rate)}});

  auto processor = platform::audio::Processor::create(options.echo_cancellation, options.noise_suppression);
  if (!processor) return fail(processor.error());
  // Capture and Render each hold a share, so the processor lives until the later of the two is
  // gone.
  auto shared_processor = std::make_shared<LockedProcessor>(std::move(*processor));
  auto encoder = platform::audio::opus::Encoder::create();
  if (!encoder) return fail("could not create an Opus encoder: " + encoder.error().message());

  // float_input treats any format other than f32 as 16-bit, so the rest must be turned away before
  // it is called.
  if (!engine_format(in_config->format))
    return fail("unsupported microphone sample format: " + std::string(platform::audio::format_name(in_config->format)));
  // The playback is copied because Render takes it below. The packet sender is moved, so no copy
  // stays behind in this function to hold the queue open after the capture has gone.
  auto capture = std::make_shared<Capture>(std::move(*encoder), std::move(controls), shared_processor, playback,
                                           std::move(packets), in_config->channels, in_config->sample_rate);
  // The callback owns the capture through the shared pointer, so the capture lasts as long as the
  // callback does.
  auto in = float_input(in_config->format, [capture](std::span<const float> block) { capture->process(block); });
  in.error = [](std::string err) { logging::warn(kLogTarget, "microphone stream error", {{"err", err}}); };
  Streams streams;
  streams.input = QUOR_TRY(host.open_input(input, *in_config, std::move(in)));

  // From here on a failure closes the input stream again, with `streams`.
  if (!engine_format(out_config->format))
    return fail("unsupported speaker sample format: " + std::string(platform::audio::format_name(out_config->format)));
  auto render = std::make_shared<Render>(std::move(playback), shared_processor, out_config->channels,
                                         out_config->sample_rate);
  platform::audio::OutputCallbacks out;
  // Just the callback that matches the device's format is set; the check above leaves i16 as the
  // one other case.
  if (out_config->format == SampleFormat::kF32) out.f32 = [render](std::span<float> b) { render->fill_f32(b); };
  else out.i16 = [render](std::span<std::int16_t> b) { render->fill_i16(b); };
  out.error = [](std::string err) { logging::warn(kLogTarget, "playback stream error", {{"err", err}}); };
  streams.output = QUOR_TRY(host.open_output(output, *out_config, std::move(out)));

  // Neither stream starts until both are open, so speakers that fail to open never leave a
  // microphone that was already recording.
  if (!streams.input->start()) return fail("starting the microphone");
  if (!streams.output->start()) return fail("starting playback");
  return streams;
}

}  // namespace

// The handle is built only after the thread has answered that both streams run.
Result<AudioEngine> AudioEngine::start(const DeviceHost& devices, std::shared_ptr<Playback> playback,
                                       platform::runtime::Sender<AudioPacket> packets, EngineOptions options,
                                       std::shared_ptr<CaptureControls> controls) {
  // No value is ever sent on the stop channel: the sender's destruction is the signal, which is
  // why its type carries nothing.
  auto [stop_tx, stop_rx] = thread_channel<std::monostate>();
  auto [answer_tx, answer_rx] = thread_channel<Status>();
  // The thread can outlive this call when the wait runs out, so the closure holds its own copies
  // and refers to nothing on the starter's stack.
  auto body = [devices, playback = std::move(playback), packets = std::move(packets), options = std::move(options),
               controls = std::move(controls), answer = std::move(answer_tx), stop = std::move(stop_rx)]() mutable {
    auto streams = open_streams(devices, std::move(playback), std::move(packets), options, std::move(controls));
    if (!streams) {
      // Only the outermost text travels to the starter.
      (void)answer.send(fail(streams.error().message()));
      return;
    }
    (void)answer.send(ok());
    // Wakes when the handle goes (or at once when the starter gave up).
    (void)stop.recv();
    // Explicit resets close the microphone first; leaving it to the destructor would close the
    // speakers first.
    streams->input.reset();
    streams->output.reset();
  };
  if (!spawn_device_thread("quor-audio", std::move(body))) return fail("spawning the audio thread");
  auto waited_from = SteadyClock::now();
  // If the limit passes first, the return below destroys the stop sender, so a thread that opens
  // its devices late closes them again without a handle.
  auto answered = wait_for_devices(answer_rx, "your microphone or speakers", devices.open_limit);
  logging::debug(kLogTarget, "audio thread answered",
                 {{"elapsed_ms", elapsed_ms(waited_from)}, {"ok", answered ? "true" : "false"}});
  if (!answered) return fail(answered.error());
  return AudioEngine(std::move(stop_tx));
}

}  // namespace quor::audio
