// Joining and leaving a call, muting, and the audio engine that runs while a
// call lasts.
#include <chrono>
#include <exception>
#include <utility>

#include "core/public_key.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/runtime.h"
#include "src/audio/engine.h"
#include "src/audio/playback.h"
#include "src/logging.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

using Clock = std::chrono::steady_clock;

std::string elapsed_ms(Clock::time_point since) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Hands the engine's frames to the call in the order they were made; ends
// when the engine goes and its queue closes.
Task<void> forward_frames(std::weak_ptr<Voice> weak, platform::runtime::Receiver<audio::AudioPacket> packets) {
  for (;;) {
    auto packet = co_await packets.recv();
    if (!packet) co_return;
    auto voice = weak.lock();
    if (!voice) co_return;
    voice->send_audio(packet->sequence, packet->payload);
  }
}

}  // namespace

void Voice::set_call(std::string ns, core::claim::LiveChannel room) {
  {
    std::lock_guard lock(call_mutex_);
    call_.namespace_id = std::move(ns);
    call_.channel_id = room.id;
    call_.room = std::move(room);
  }
  call_started_->notify_one();
}

Task<Status> Voice::join(std::string ns, core::claim::LiveChannel room, std::vector<std::string> occupants) {
  logging::debug(kLogTarget, "joining a live channel",
                 {{"namespace_id", ns}, {"channel_id", room.id}, {"peers", std::to_string(occupants.size())}});
  const auto started = Clock::now();
  auto audio = co_await start_audio();
  if (!audio) co_return audio;
  logging::debug(kLogTarget, "audio devices ready", {{"elapsed_ms", elapsed_ms(started)}});
  // A carrier of another channel would go on being fed our speech.
  if (const auto carried = carried_channel(); carried && *carried != std::pair(ns, room.id)) hang_up_forwarded();
  set_call(ns, std::move(room));
  enter_call(ns, occupants);
  co_return ok();
}

void Voice::enter_call(const std::string& ns, const std::vector<std::string>& dial) {
  // A call shows what the mute flag says, also after a mute outside a call.
  playback_->set_capture_enabled(!current().muted);
  for (const auto& text : dial) {
    auto id = core::parse_public_key(text);
    if (id) ensure_connected(*id, ns);
  }
  announce();
  emit_participants();
}

LeaveSent Voice::leave() {
  const auto started = Clock::now();
  logging::debug(kLogTarget, "leaving the live channel");
  {
    std::lock_guard lock(call_mutex_);
    call_ = CallState{};
  }
  camera_.store(false);
  screen_.store(false);
  stop_audio();
  playback_->clear();
  // The next call starts unmuted, so the microphone is open again.
  playback_->set_capture_enabled(true);
  LeaveSent sent = hang_up_forwarded();
  announce();
  emit_participants();
  logging::debug(kLogTarget, "left the live channel", {{"elapsed_ms", elapsed_ms(started)}});
  return sent;
}

void Voice::set_muted(bool muted) {
  {
    std::lock_guard lock(call_mutex_);
    call_.muted = muted;
  }
  playback_->set_capture_enabled(!muted);
  announce();
  emit_participants();
}

bool Voice::audio_running() const {
  std::lock_guard lock(audio_mutex_);
  return audio_ != nullptr;
}

Task<Status> Voice::start_audio() {
  if (audio_running()) co_return ok();
  auto [packets, frames] = platform::runtime::channel<audio::AudioPacket>(audio::kPacketQueue);
  const Devices chosen = devices();
  const Processing switches = processing();
  auto open = [host = audio_host(), playback = playback_, controls = controls_, packets = std::move(packets),
               options = audio::EngineOptions{chosen.input, chosen.output, switches.echo_cancellation,
                                              switches.noise_suppression}]() mutable {
    return audio::AudioEngine::start(host, playback, std::move(packets), std::move(options), controls);
  };
  std::optional<Result<audio::AudioEngine>> opened;
  std::string panic;
  try {
    opened.emplace(co_await platform::runtime::spawn_blocking(std::move(open)));
  } catch (const std::exception& e) {
    panic = e.what();
  }
  if (!opened) co_return fail(Error(panic).context("the thread opening the audio devices panicked"));
  if (!*opened) co_return fail(std::move(*opened).error());
  auto engine = std::make_unique<audio::AudioEngine>(*std::move(*opened));
  {
    std::lock_guard lock(audio_mutex_);
    // Of two starts that overlap the first to get here wins; the other's
    // engine stops as its handle goes below.
    if (!audio_) audio_ = std::move(engine);
  }
  if (engine) co_return ok();
  const auto executor = platform::runtime::pool_executor(co_await platform::runtime::current_executor());
  platform::runtime::spawn(executor, forward_frames(weak_from_this(), std::move(frames)));
  watch_link(executor);
  co_return ok();
}

Task<Status> Voice::restart_audio() {
  if (!audio_running()) co_return ok();
  stop_audio();
  co_return co_await start_audio();
}

}  // namespace quor::p2p::voice
