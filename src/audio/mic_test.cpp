/*
 * Measures the microphone for the settings' test and encodes the reports as JSON. A device thread
 * opens the chosen input and hands its float blocks to a MicMeter, which folds them into 20 ms
 * windows and sends a MicLevel when enough time has passed. The gain and gate controls are shared
 * with the caller and read again for each block. The stream belongs to the thread, which keeps it
 * until the stop sender in the MicTest handle is destroyed.
 */
#include "src/audio/mic_test.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "formats/json/writer.h"
#include "src/audio/devices.h"
#include "src/audio/pcm.h"
#include "src/logging.h"

namespace quor::audio {
namespace {

using platform::audio::SampleFormat;
// The shortest time between two reports, checked once per block, so the real spacing depends on
// block length: with a callback every 20 ms, reports go out at 0, 60 and 120 ms.
constexpr auto kReportEvery = std::chrono::milliseconds(50);

// Returns a stream that is already running. The meter is owned by the stream's data callback, so
// nothing else has to keep it alive.
Result<std::unique_ptr<platform::audio::Stream>> open_mic_test(platform::audio::Host& host,
                                                               const std::optional<std::string>& name,
                                                               platform::runtime::Sender<MicLevel> reports,
                                                               std::shared_ptr<CaptureControls> controls) {
  auto device = QUOR_TRY(choose_input(host, name));
  auto config = host.default_config(device, Direction::kInput);
  if (!config) return fail("reading the microphone's format");
  // Checked before float_input, which would take any format but f32 for 16-bit samples.
  if (config->format != SampleFormat::kF32 && config->format != SampleFormat::kI16)
    return fail("unsupported microphone sample format: " + std::string(platform::audio::format_name(config->format)));
  auto meter = std::make_shared<MicMeter>(std::move(controls), std::move(reports), config->channels, config->sample_rate);
  auto callbacks = float_input(config->format, [meter](std::span<const float> block) { meter->process(block); });
  callbacks.error = [](std::string err) {
    logging::warn(kLogTarget, "microphone test stream error", {{"err", err}});
  };
  auto stream = QUOR_TRY(host.open_input(device, *config, std::move(callbacks)));
  if (!stream->start()) return fail("starting the microphone");
  return stream;
}

}  // namespace

std::string encode_mic_level(const MicLevel& level) {
  formats::json::Writer w;
  w.begin_object();
  w.key("level");
  w.number(level.level);
  w.key("peak");
  w.number(level.peak);
  w.key("threshold");
  w.number(level.threshold);
  w.key("open");
  w.boolean(level.open);
  w.end_object();
  return std::move(w).take();
}

// A window is a fiftieth of the sample rate: 48000 gives 960 frames and 44100 gives 882. The lower
// bounds of 1 keep the loop in process advancing and its division defined. last_report_ calls
// now_, so now_ must stay declared before it in the class.
MicMeter::MicMeter(std::shared_ptr<CaptureControls> controls, platform::runtime::Sender<MicLevel> reports,
                   std::uint16_t channels, std::uint32_t sample_rate, MonotonicClock now)
    : controls_(std::move(controls)),
      reports_(std::move(reports)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      chunk_(std::max<std::uint64_t>(sample_rate / 50, 1)),
      now_(std::move(now)),
      // The first callback already reports.
      last_report_(now_() - kReportEvery) {}

// Windows run on across calls: at 48000 Hz a block of 480 frames fills half a window and the next
// block completes it.
void MicMeter::process(std::span<const float> samples) {
  float gain = controls_->mic_gain.load(std::memory_order_relaxed);
  bool automatic = controls_->vad_auto.load(std::memory_order_relaxed);
  // The one parameter means sensitivity in automatic mode and a threshold in manual mode, so it
  // must be read together with the mode.
  float parameter = automatic ? controls_->vad_sensitivity.load(std::memory_order_relaxed)
                              : controls_->vad_threshold.load(std::memory_order_relaxed);
  for (std::size_t at = 0; at < samples.size(); at += channels_) {
    std::size_t n = std::min<std::size_t>(channels_, samples.size() - at);
    float sum = 0;
    for (std::size_t c = 0; c < n; ++c) sum += samples[at + c];
    // Channels are averaged before the gain: stereo samples 0.2 and 0.4 with gain 2 give 0.6. The
    // clamp keeps a high gain from pushing the peak or the RMS past 1.
    float m = std::clamp(sum / static_cast<float>(channels_) * gain, -1.0f, 1.0f);
    peak_ = std::max(peak_, std::abs(m));
    window_sum_ += double(m) * m;
    // Until a window is full only the peak moves; the level and the gate keep their last values.
    if (++window_frames_ < chunk_) continue;
    float rms = static_cast<float>(std::sqrt(window_sum_ / double(window_frames_)));
    level_ = std::max(level_, rms);
    // The gate is stepped once per window, not per block, so its behaviour does not depend on the
    // device's block size.
    open_ = activation_.update(!automatic, rms, parameter);
    window_sum_ = 0;
    window_frames_ = 0;
  }
  auto now = now_();
  if (now - last_report_ < kReportEvery) return;
  last_report_ = now;
  // In automatic mode the shown threshold follows the floor as the latest window left it.
  float threshold = automatic ? automatic_threshold(activation_.floor, parameter) : manual_threshold(parameter);
  (void)reports_.try_send(MicLevel{level_, std::min(peak_, 1.0f), threshold, open_});
  // Reset even if the channel was full, so a dropped report's maxima are not carried into the next
  // one.
  peak_ = 0;
  level_ = 0;
}

Result<MicTest> MicTest::start(const DeviceHost& devices, std::optional<std::string> input,
                               platform::runtime::Sender<MicLevel> reports, std::shared_ptr<CaptureControls> controls) {
  auto [stop_tx, stop_rx] = thread_channel<std::monostate>();
  auto [answer_tx, answer_rx] = thread_channel<Status>();
  // Everything is held by value, since the thread may still be opening the device after the
  // starter has given up.
  auto body = [host = devices.host, input = std::move(input), reports = std::move(reports),
               controls = std::move(controls), answer = std::move(answer_tx), stop = std::move(stop_rx)]() mutable {
    auto stream = open_mic_test(*host, input, std::move(reports), std::move(controls));
    if (!stream) {
      (void)answer.send(fail(stream.error().message()));
      return;
    }
    (void)answer.send(ok());
    (void)stop.recv();
  };
  if (!spawn_device_thread("quor-mic-test", std::move(body))) return fail("spawning the microphone test thread");
  // A timeout returns from here and destroys the stop sender, so a stream that opens late is
  // released as soon as the thread reaches its wait.
  QUOR_TRY(wait_for_devices(answer_rx, "your microphone", devices.open_limit));
  return MicTest(std::move(stop_tx));
}

}  // namespace quor::audio
