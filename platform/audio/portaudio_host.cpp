/*
 * Implements the device layer on PortAudio, whose library state is global. One host initialises
 * the library on first need, lists and probes devices, and opens streams, all under one mutex.
 * Each open stream is a handle that PortAudio's C callbacks receive as their user pointer and that
 * passes samples on to the caller's functions. Handles keep the host alive and report back to it
 * when they close. The host counts them, because the library may be restarted for a fresh device
 * list only when that count is zero.
 */
#include "platform/audio/portaudio_host.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace quor::platform::audio {
namespace {

// The rates probed when counting configurations; with up to two channels a device scores at most 4
// x 2 = 8.
constexpr double kRates[] = {8000, 16000, 44100, 48000};
constexpr int kMaxChannels = 2;

std::string pa_text(PaError err) { return Pa_GetErrorText(err); }

int max_channels(const PaDeviceInfo& info, Direction direction) {
  return direction == Direction::kInput ? info.maxInputChannels : info.maxOutputChannels;
}

PaStreamParameters stream_parameters(const PaDeviceInfo& info, int index, Direction direction, int channels,
                                     PaSampleFormat format) {
  // Zeroed first, so the host-specific pointer not set below stays null, which PortAudio reads as
  // no extra settings.
  PaStreamParameters p{};
  p.device = index;
  p.channelCount = channels;
  p.sampleFormat = format;
  p.suggestedLatency = direction == Direction::kInput ? info.defaultLowInputLatency : info.defaultLowOutputLatency;
  return p;
}

class PortAudioHost;

// One open PortAudio stream. The host's lock guards opening and closing, as
// the host re-reads its list (terminating PortAudio) only while no stream is
// open.
class PaStreamHandle final : public Stream {
 public:
  PaStreamHandle(std::shared_ptr<PortAudioHost> host, Direction direction, std::uint16_t channels,
                 InputCallbacks in, OutputCallbacks out)
      : host_(std::move(host)), direction_(direction), channels_(channels), in_(std::move(in)), out_(std::move(out)) {}
  ~PaStreamHandle() override;

  Status start() override {
    PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return fail(pa_text(err));
    return ok();
  }

  static int on_data(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    // PortAudio counts frames while the spans count samples: 480 frames of stereo make 960.
    std::size_t n = frames * self->channels_;
    if (self->direction_ == Direction::kInput) {
      if (!input) return paContinue;
      // The f32 callback wins if set; otherwise i16 is called without a check, so the caller must
      // have set the one for the stream's format.
      if (self->in_.f32) self->in_.f32({static_cast<const float*>(input), n});
      else self->in_.i16({static_cast<const std::int16_t*>(input), n});
    } else {
      if (self->out_.f32) self->out_.f32({static_cast<float*>(output), n});
      else self->out_.i16({static_cast<std::int16_t*>(output), n});
    }
    return paContinue;
  }

  // PortAudio has no error callback: a stream that ends without being
  // closed by us has failed (the device went away).
  static void on_finished(void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (self->closing_.load()) return;
    const auto& report = self->direction_ == Direction::kInput ? self->in_.error : self->out_.error;
    if (report) report("the audio device stopped");
  }

  // Filled in by the host's open(); null means there is nothing to close.
  PaStream* stream_ = nullptr;

 private:
  std::shared_ptr<PortAudioHost> host_;
  Direction direction_;
  std::uint16_t channels_;
  InputCallbacks in_;
  OutputCallbacks out_;
  // Atomic because the closing thread sets it while PortAudio may run the finished callback on
  // another.
  std::atomic<bool> closing_{false};
};

class PortAudioHost final : public Host, public std::enable_shared_from_this<PortAudioHost> {
 public:
  // Each handle holds a shared pointer to the host, so no stream can still be open here.
  ~PortAudioHost() override {
    if (initialized_) Pa_Terminate();
  }

  Result<std::vector<Device>> devices(Direction direction) override {
    std::lock_guard lock(mutex_);
    // PortAudio reads the device list once, at initialisation: a fresh list
    // needs a new one, which would pull the devices from under open streams.
    if (open_streams_ == 0 && initialized_) {
      Pa_Terminate();
      // Cleared before the new attempt, so if initialising fails, a later call tries again instead
      // of using a terminated library.
      initialized_ = false;
    }
    QUOR_TRY(ensure_initialized());
    int count = Pa_GetDeviceCount();
    if (count < 0) return fail(pa_text(count));
    std::vector<Device> out;
    for (int i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // The stored index is PortAudio's own, not the position in this list: if device 0 only plays
      // and device 1 records, the input list starts with index 1.
      if (info && max_channels(*info, direction) > 0) out.push_back({i, info->name ? info->name : ""});
    }
    return out;
  }

  Result<std::size_t> configuration_count(const Device& device, Direction direction) override {
    std::lock_guard lock(mutex_);
    const PaDeviceInfo* info = QUOR_TRY(device_info(device));
    // A device with no channels in this direction gives 0, the loop does not run, and the count is
    // zero rather than an error.
    int channels = std::min(max_channels(*info, direction), kMaxChannels);
    std::size_t supported = 0;
    for (int c = 1; c <= channels; ++c) {
      for (double rate : kRates) {
        auto p = stream_parameters(*info, device.index, direction, c, paFloat32);
        PaError err = direction == Direction::kInput ? Pa_IsFormatSupported(&p, nullptr, rate)
                                                     : Pa_IsFormatSupported(nullptr, &p, rate);
        if (err == paFormatIsSupported) ++supported;
      }
    }
    return supported;
  }

  std::optional<Device> default_device(Direction direction) override {
    std::lock_guard lock(mutex_);
    // A library that will not start reads here as having no default device; the error text is
    // dropped.
    if (!ensure_initialized()) return std::nullopt;
    PaDeviceIndex index = direction == Direction::kInput ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) return std::nullopt;
    return Device{index, info->name ? info->name : ""};
  }

  Result<StreamConfig> default_config(const Device& device, Direction direction) override {
    std::lock_guard lock(mutex_);
    const PaDeviceInfo* info = QUOR_TRY(device_info(device));
    // An eight-channel interface is offered as stereo, a mono microphone as one channel.
    int channels = std::min(max_channels(*info, direction), kMaxChannels);
    if (channels <= 0 || info->defaultSampleRate <= 0) return fail("the device offers no stream in that direction");
    return StreamConfig{static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(info->defaultSampleRate),
                        SampleFormat::kF32};
  }

  Result<std::unique_ptr<Stream>> open_input(const Device& device, const StreamConfig& config,
                                             InputCallbacks callbacks) override {
    return open(device, config, Direction::kInput, std::move(callbacks), {});
  }
  Result<std::unique_ptr<Stream>> open_output(const Device& device, const StreamConfig& config,
                                              OutputCallbacks callbacks) override {
    return open(device, config, Direction::kOutput, {}, std::move(callbacks));
  }

  // The count drops after the stream is closed and under the same lock, so devices() cannot
  // terminate the library while a close is under way.
  void close(PaStream* stream) {
    std::lock_guard lock(mutex_);
    Pa_CloseStream(stream);
    --open_streams_;
  }

 private:
  Status ensure_initialized() {
    if (initialized_) return ok();
    PaError err = Pa_Initialize();
    if (err != paNoError) return fail(pa_text(err));
    initialized_ = true;
    return ok();
  }

  // The caller must already hold mutex_, which is not recursive. The pointer belongs to PortAudio
  // and dies with Pa_Terminate, so use it only under that same lock.
  Result<const PaDeviceInfo*> device_info(const Device& device) {
    QUOR_TRY(ensure_initialized());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    if (!info) return fail("the audio device is gone");
    return info;
  }

  Result<std::unique_ptr<Stream>> open(const Device& device, const StreamConfig& config, Direction direction,
                                       InputCallbacks in, OutputCallbacks out) {
    PaSampleFormat format;
    if (config.format == SampleFormat::kF32) format = paFloat32;
    else if (config.format == SampleFormat::kI16) format = paInt16;
    else return fail("PortAudio streams carry f32 or i16 samples");
    std::lock_guard lock(mutex_);
    const PaDeviceInfo* info = QUOR_TRY(device_info(device));
    // Made before the stream opens because PortAudio needs its address as the callbacks' user
    // pointer. The object is on the heap, so moving the unique_ptr out later leaves that address
    // unchanged.
    auto handle = std::make_unique<PaStreamHandle>(shared_from_this(), direction, config.channels, std::move(in),
                                                   std::move(out));
    auto p = stream_parameters(*info, device.index, direction, config.channels, format);
    PaError err = Pa_OpenStream(&handle->stream_, direction == Direction::kInput ? &p : nullptr,
                                direction == Direction::kOutput ? &p : nullptr, config.sample_rate,
                                paFramesPerBufferUnspecified, paNoFlag, &PaStreamHandle::on_data, handle.get());
    if (err != paNoError) {
      // Makes the handle's destructor return early. Otherwise it would call close(), which would
      // lock the mutex this function still holds and lower a count that was never raised.
      handle->stream_ = nullptr;
      return fail(pa_text(err));
    }
    // PortAudio accepts this only while the stream is stopped, so it is set before the caller can
    // start it.
    Pa_SetStreamFinishedCallback(handle->stream_, &PaStreamHandle::on_finished);
    ++open_streams_;
    return std::unique_ptr<Stream>(std::move(handle));
  }

  std::mutex mutex_;
  bool initialized_ = false;
  int open_streams_ = 0;
};

// Defined down here because it calls into PortAudioHost, which is only declared above the handle.
PaStreamHandle::~PaStreamHandle() {
  if (!stream_) return;
  // Must be set before closing, since ending the stream may run on_finished, which would otherwise
  // report a deliberate close as a device failure.
  closing_ = true;
  host_->close(stream_);
}

}  // namespace

std::shared_ptr<Host> portaudio_host() {
  // Built once, on first use, even with several threads calling. It has to be owned by a
  // shared_ptr, as open() uses shared_from_this().
  static const std::shared_ptr<Host> host = std::make_shared<PortAudioHost>();
  return host;
}

}  // namespace quor::platform::audio
