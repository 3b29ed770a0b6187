#include "platform/audio/processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>
#include <string>

namespace quor::platform::audio {

struct Processor::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  bool echo_cancellation = false;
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
  // This module has no switch for the canceller's linear output or for a
  // full-band high-pass filter: it filters the band it processes.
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
  QUOR_TRY(check(apm.high_pass_filter()->Enable(true), "switching the high-pass filter"));
  QUOR_TRY(check(apm.gain_control()->Enable(false), "switching gain control"));
  impl->echo_cancellation = echo_cancellation;
  return Processor(std::move(impl));
}

Status Processor::process_capture(std::span<const float> in, std::span<float> out) {
  if (in.size() != kBlock || out.size() != kBlock) return fail("a processed block is 480 samples");
  auto& apm = *impl_->apm;
  // With the canceller on, the module refuses a block whose delay was not
  // set first; delay-agnostic mode finds the real one itself.
  if (impl_->echo_cancellation) QUOR_TRY(check(apm.set_stream_delay_ms(0), "setting the echo delay"));
  const float* src[] = {in.data()};
  float* dest[] = {out.data()};
  return check(apm.ProcessStream(src, kMono48k, kMono48k, dest), "processing the microphone");
}

Status Processor::process_render(std::span<const float> in) {
  if (in.size() != kBlock) return fail("a processed block is 480 samples");
  const float* src[] = {in.data()};
  float* dest[] = {impl_->scratch.data()};
  return check(impl_->apm->ProcessReverseStream(src, kMono48k, kMono48k, dest), "processing the far end");
}

}  // namespace quor::platform::audio
