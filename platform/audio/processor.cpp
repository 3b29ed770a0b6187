#include "platform/audio/processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>
#include <string>

#include "platform/audio/high_pass.h"

namespace quor::platform::audio {

struct Processor::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  bool echo_cancellation = false;
  bool noise_suppression = false;
  // Ours, not the module's: the module filters only the lowest of the bands
  // it splits 48 kHz into, and the splitting alone costs a fifth of the Opus
  // encoder's time, spent for nothing when both switches are off.
  HighPass high_pass{80.0, Processor::kSampleRate};
  std::array<float, kBlock> scratch{};
};

namespace {

const webrtc::StreamConfig kMono48k(Processor::kSampleRate, 1);

Status check(int code, const char* what) {
  if (code == webrtc::AudioProcessing::kNoError) return ok();
  return fail(std::string(what) + " failed (" + std::to_string(code) + ")");
}

}  // namespace

Processor::Processor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Processor::Processor(Processor&&) noexcept = default;
Processor& Processor::operator=(Processor&&) noexcept = default;
Processor::~Processor() = default;

Result<Processor> Processor::create(bool echo_cancellation, bool noise_suppression) {
  // The extended filter and delay-agnostic mode let the canceller find the
  // echo without a measured device delay, which PortAudio does not give.
  // This module has no switch for the canceller's linear output.
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  auto impl = std::make_unique<Impl>();
  impl->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!impl->apm) return fail("could not create the voice processor");
  auto& apm = *impl->apm;
  webrtc::ProcessingConfig streams = {{kMono48k, kMono48k, kMono48k, kMono48k}};
  QUOR_TRY(check(apm.Initialize(streams), "initialising the voice processor"));
  QUOR_TRY(check(apm.echo_cancellation()->Enable(echo_cancellation), "switching echo cancellation"));
  QUOR_TRY(check(apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate), "setting noise suppression"));
  QUOR_TRY(check(apm.noise_suppression()->Enable(noise_suppression), "switching noise suppression"));
  QUOR_TRY(check(apm.high_pass_filter()->Enable(false), "switching the high-pass filter"));
  QUOR_TRY(check(apm.gain_control()->Enable(false), "switching gain control"));
  impl->echo_cancellation = echo_cancellation;
  impl->noise_suppression = noise_suppression;
  return Processor(std::move(impl));
}

Status Processor::process_capture(std::span<const float> in, std::span<float> out) {
  if (in.size() != kBlock || out.size() != kBlock) return fail("a processed block is 480 samples");
  // The filter comes first, where the module had its own.
  impl_->high_pass.filter(in, out);
  if (!impl_->echo_cancellation && !impl_->noise_suppression) return ok();
  auto& apm = *impl_->apm;
  // With the canceller on, the module refuses a block whose delay was not
  // set first; delay-agnostic mode finds the real one itself.
  if (impl_->echo_cancellation) QUOR_TRY(check(apm.set_stream_delay_ms(0), "setting the echo delay"));
  // The module copies its input in before it writes its output.
  const float* src[] = {out.data()};
  float* dest[] = {out.data()};
  return check(apm.ProcessStream(src, kMono48k, kMono48k, dest), "processing the microphone");
}

Status Processor::process_render(std::span<const float> in) {
  if (in.size() != kBlock) return fail("a processed block is 480 samples");
  // Only the canceller listens to the far end.
  if (!impl_->echo_cancellation) return ok();
  const float* src[] = {in.data()};
  float* dest[] = {impl_->scratch.data()};
  return check(impl_->apm->ProcessReverseStream(src, kMono48k, kMono48k, dest), "processing the far end");
}

}  // namespace quor::platform::audio
