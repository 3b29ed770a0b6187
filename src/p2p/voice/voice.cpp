/*
 * Keeps the call, the direct peers' reported states and the audio choices behind separate mutexes,
 * and builds participant lists and state frames from them. Readers get copies, and no function
 * here holds two of the service's mutexes at once, so each gathers call, peer table and carried
 * call one after another. Changes go out two ways: `announce` pushes our state to the carrier and
 * the peers, while a watcher started by `create` polls the participant list during a call and
 * emits an event when it differs. The watcher holds the service weakly and ends once the service
 * is gone.
 */
#include "src/p2p/voice/voice.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "core/public_key.h"
#include "platform/audio/portaudio_host.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/notify.h"
#include "platform/shell/shell.h"
#include "src/audio/engine.h"
#include "src/audio/mic_test.h"
#include "src/audio/playback.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using core::schema::dto::VoiceParticipant;

// Emits only when who is there or who speaks changed, never on a timer.
// Out of a call it sleeps until one starts rather than tick for the life of
// the process.
Task<void> watch_participants(std::weak_ptr<Voice> weak, std::shared_ptr<platform::runtime::Notify> call_started) {
  // Each entry pairs a node id with its speaking flag. A peer that mutes while silent, or turns
  // its camera on, leaves the pairs equal, so this loop emits nothing for it.
  std::vector<std::pair<std::string, bool>> last;
  for (;;) {
    // The call has to be recorded before this is signalled: a tick that finds no call leaves the
    // inner loop and waits here again.
    co_await call_started->notified();
    platform::runtime::Interval ticks(150ms);
    for (;;) {
      co_await ticks.tick();
      // The strong reference lasts for one pass only and is gone before the next tick is awaited.
      // Held across the wait, it would keep the service alive and its destructor from running.
      auto voice = weak.lock();
      if (!voice) co_return;
      const Current call = voice->current();
      if (!call.namespace_id || !call.channel_id) {
        // The next call is shown afresh, even when it looks like this one.
        last.clear();
        break;
      }
      auto list = voice->participants(*call.namespace_id, *call.channel_id);
      std::vector<std::pair<std::string, bool>> seen;
      seen.reserve(list.size());
      for (const auto& p : list) seen.emplace_back(p.node_id, p.speaking);
      if (seen == last) continue;
      last = std::move(seen);
      if (auto app = voice->app()) events::emit_voice_participants(*app, *call.namespace_id, *call.channel_id, list);
    }
  }
}

// The arguments are taken by value because the coroutine outlives its caller. Its `voice`
// reference keeps the service alive until the dial ends, and a failed dial is only logged.
Task<void> dial_in_background(std::shared_ptr<Voice> voice, NodeId peer, std::string ns) {
  auto dialled = co_await voice->dial(peer, ns);
  if (!dialled)
    logging::debug(kLogTarget, "could not reach peer for voice",
                   {{"peer_id", core::public_key_text(peer)}, {"err", dialled.error().chain()}});
}

}  // namespace

// `told` is the namespace in which this peer may learn where we are. With our call in "a" and
// `told` at "b" or none, the frame has an empty namespace and no channel, just as outside a call,
// yet it still carries the mute and sending flags.
State state_frame(const Voice::CallState& call, const std::optional<std::string>& told, Sending sending) {
  State frame{.namespace_id = "", .channel_id = std::nullopt, .muted = call.muted, .sending = sending};
  if (call.namespace_id && told == call.namespace_id) {
    frame.namespace_id = *call.namespace_id;
    frame.channel_id = call.channel_id;
  }
  return frame;
}

Voice::Voice(std::optional<platform::runtime::Executor> executor, platform::net::Endpoint endpoint, NodeId self)
    : executor_(std::move(executor)),
      endpoint_(std::move(endpoint)),
      self_(self),
      controls_(std::make_shared<audio::CaptureControls>()),
      playback_(std::make_shared<audio::Playback>()),
      audio_host_{platform::audio::portaudio_host()},
      call_started_(std::make_shared<platform::runtime::Notify>()) {}

// The watcher, asleep out of a call, wakes to find the service gone.
Voice::~Voice() { call_started_->close(); }

// The constructor is private, so `make_shared` cannot reach it. The watcher starts only after the
// shared pointer exists, since its weak reference comes from that pointer, and it gets its own
// share of the notifier, which therefore outlives the service.
std::shared_ptr<Voice> Voice::create(std::optional<platform::runtime::Executor> executor,
                                     platform::net::Endpoint endpoint, NodeId self) {
  std::shared_ptr<Voice> voice(new Voice(std::move(executor), std::move(endpoint), self));
  if (voice->executor_)
    platform::runtime::spawn(*voice->executor_, watch_participants(voice, voice->call_started_));
  return voice;
}

void Voice::serve(std::weak_ptr<platform::shell::Shell> app) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(app);
}

// Null before `serve` and again once the application is gone, so callers check the result each
// time.
std::shared_ptr<platform::shell::Shell> Voice::app() const {
  std::lock_guard lock(app_mutex_);
  return app_.lock();
}

std::shared_ptr<state::AppState> Voice::app_state() const {
  auto shell = app();
  return shell ? shell->state().get<state::AppState>() : nullptr;
}

Voice::CallState Voice::call() const {
  std::lock_guard lock(call_mutex_);
  return call_;
}

// Both ids and the mute flag are read under one lock, so they belong to the same moment. Calling
// this while holding `call_mutex_` would deadlock.
Current Voice::current() const {
  std::lock_guard lock(call_mutex_);
  return {call_.namespace_id, call_.channel_id, call_.muted};
}

std::optional<core::claim::LiveChannel> Voice::current_room() const {
  std::lock_guard lock(call_mutex_);
  return call_.room;
}

void Voice::host_room(std::string host) {
  std::lock_guard lock(call_mutex_);
  if (call_.room) call_.room->host = std::move(host);
}

void Voice::rename_room(std::string name) {
  // The frame takes a copy of `name`, because the move into the room comes last. A refused frame
  // is ignored and the local name changes all the same.
  with_carried([&](forward::Forward* call) {
    if (call) (void)call->frames.try_send(core::standard::up::Rename{name});
  });
  std::lock_guard lock(call_mutex_);
  if (call_.room) call_.room->name = std::move(name);
}

// Direct peers come first, then the carried call's participants; a device found in both is listed
// twice.
std::vector<NodeId> Voice::connected_peers() const {
  std::vector<NodeId> out;
  {
    std::lock_guard lock(peers_mutex_);
    out.reserve(peers_.size());
    for (const auto& [id, peer] : peers_) out.push_back(id);
  }
  with_carried([&](const forward::Forward* call) {
    if (call)
      for (const auto& [id, state] : call->participants) out.push_back(id);
  });
  return out;
}

// Consults direct connections only: a participant known solely through the carrier gives none.
std::optional<PeerState> Voice::peer_state(const NodeId& peer) const {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return it->second->state;
}

std::optional<bool> Voice::dialled(const NodeId& peer) const {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return it->second->dialled;
}

// The name is empty while no application state can be reached; `participants` turns an empty name
// into none.
DeviceTag Voice::device_tag() const {
  auto state = app_state();
  return {.mobile = mobile_, .name = state ? state->device_cert().device_name : std::string()};
}

std::vector<VoiceParticipant> Voice::participants(std::string_view ns, std::string_view channel) const {
  const CallState call = this->call();
  std::vector<VoiceParticipant> out;
  if (call.namespace_id == ns && call.channel_id == channel) {
    const DeviceTag tag = device_tag();
    out.push_back({.node_id = core::public_key_text(self_),
                   .muted = call.muted,
                   .speaking = !call.muted && playback_->self_speaking(),
                   .mobile = tag.mobile,
                   .device_name = tag.name.empty() ? std::nullopt : std::optional(tag.name),
                   .camera = camera_.load(),
                   .screen = screen_.load()});
  }
  // Runs under the peer-table lock and then under the carried-call lock, so it must not call
  // anything that takes either, such as `peer_state`. Mute wins over playback: a muted peer is
  // never shown as speaking.
  auto add = [&](const NodeId& id, const PeerState& s) {
    if (s.namespace_id != ns || s.channel_id != channel) return;
    VoiceParticipant p{.node_id = core::public_key_text(id),
                       .muted = s.muted,
                       .speaking = !s.muted && playback_->peer_speaking(id),
                       .mobile = s.mobile,
                       .device_name = s.device_name.empty() ? std::nullopt : std::optional(s.device_name)};
    // Without a report the camera and screen fields keep their defaults, whereas `receive_video`
    // lets chunks from such a peer through.
    if (s.sending) {
      p.camera = s.sending->camera;
      p.screen = s.sending->screen;
    }
    out.push_back(std::move(p));
  };
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [id, peer] : peers_) add(id, peer->state);
  }
  // What the carrier reported carries the carried call's ids.
  with_carried([&](const forward::Forward* call) {
    if (call)
      for (const auto& [id, state] : call->participants) add(id, state);
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const VoiceParticipant& a, const VoiceParticipant& b) { return a.node_id < b.node_id; });
  return out;
}

// Emits without comparing to an earlier list, unlike the watcher. Outside a call it sends empty
// ids and an empty list.
void Voice::emit_participants() const {
  auto app = this->app();
  if (!app) return;
  const Current call = current();
  if (!call.namespace_id || !call.channel_id) {
    events::emit_voice_participants(*app, "", "", {});
    return;
  }
  const auto list = participants(*call.namespace_id, *call.channel_id);
  events::emit_voice_participants(*app, *call.namespace_id, *call.channel_id, list);
}

// The flags are read here, so a caller changes them first, as `start_video` does with `camera_`,
// and then announces.
void Voice::announce() {
  const CallState call = this->call();
  const Sending sending{camera_.load(), screen_.load()};
  with_carried([&](forward::Forward* carried) {
    if (carried) (void)carried->frames.try_send(core::standard::up::State{call.muted, sending.camera, sending.screen});
  });
  // Copies of the handles let the frames be queued, and connections closed, after the peer-table
  // lock is released. `told` is copied too, since each peer's frame depends on it.
  struct Target {
    platform::net::Connection connection;
    platform::runtime::Sender<Control> control;
    std::optional<std::string> told;
  };
  std::vector<Target> targets;
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [id, peer] : peers_) targets.push_back({peer->connection, peer->control, peer->told});
  }
  for (auto& target : targets) {
    // `try_send` answers with a value only on refusal. Merely skipping the frame would leave the
    // peer with our previous state, so its connection is closed instead; the table entry is not
    // touched here.
    if (auto refused = target.control.try_send(state_frame(call, target.told, sending))) {
      logging::debug(kLogTarget, "a state frame could not be queued; closing the connection",
                     {{"err", refused->full() ? "the queue is full" : "the queue is closed"}});
      target.connection.close(0, "control backed up");
    }
  }
}

// A peer the carrier forwards from counts at once. A direct peer must match on both ids: the same
// channel id under another namespace is not enough.
bool Voice::shares_our_channel(const NodeId& peer) const {
  if (forwards_from(peer)) return true;
  const Current call = current();
  if (!call.channel_id || !call.namespace_id) return false;
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return false;
  const PeerState& s = it->second->state;
  return s.channel_id == call.channel_id && s.namespace_id == *call.namespace_id;
}

// An entry in the table is what counts as connected. `shared_from_this` relies on the shared
// ownership `create` sets up, and the lock is released before the dial is spawned.
void Voice::ensure_connected(const NodeId& peer, std::string ns) {
  if (peer == self_ || !executor_) return;
  {
    std::lock_guard lock(peers_mutex_);
    if (peers_.contains(peer)) return;
  }
  platform::runtime::spawn(*executor_, dial_in_background(shared_from_this(), peer, std::move(ns)));
}

void Voice::remember_devices(std::optional<std::string> input, std::optional<std::string> output) {
  std::lock_guard lock(devices_mutex_);
  devices_ = {std::move(input), std::move(output)};
}

Devices Voice::devices() const {
  std::lock_guard lock(devices_mutex_);
  return devices_;
}

void Voice::remember_processing(bool echo_cancellation, bool noise_suppression) {
  std::lock_guard lock(processing_mutex_);
  processing_ = {echo_cancellation, noise_suppression};
}

Processing Voice::processing() const {
  std::lock_guard lock(processing_mutex_);
  return processing_;
}

// Four separate relaxed stores: a concurrent reader may see the new gain beside the old threshold
// for a moment, and takes no lock for it.
void Voice::set_capture(CaptureParams params) {
  controls_->mic_gain.store(params.mic_gain, std::memory_order_relaxed);
  controls_->vad_sensitivity.store(params.vad_sensitivity, std::memory_order_relaxed);
  controls_->vad_threshold.store(params.vad_threshold, std::memory_order_relaxed);
  controls_->vad_auto.store(params.vad_auto, std::memory_order_relaxed);
}

CaptureParams Voice::capture() const {
  return {controls_->mic_gain.load(std::memory_order_relaxed), controls_->vad_sensitivity.load(std::memory_order_relaxed),
          controls_->vad_threshold.load(std::memory_order_relaxed), controls_->vad_auto.load(std::memory_order_relaxed)};
}

void Voice::set_audio_host(audio::DeviceHost host) {
  std::lock_guard lock(audio_mutex_);
  audio_host_ = std::move(host);
}

audio::DeviceHost Voice::audio_host() const {
  std::lock_guard lock(audio_mutex_);
  return audio_host_;
}

void Voice::put_mic_test(audio::MicTest test) {
  // Allocated before the lock is taken, so the lock covers only the swap and the end of the old
  // test.
  auto next = std::make_unique<audio::MicTest>(std::move(test));
  std::lock_guard lock(mic_test_mutex_);
  // The test this replaces ends as its handle goes.
  mic_test_ = std::move(next);
}

// The test is destroyed while the lock is held, so its teardown must not call back into the
// microphone-test functions. An empty slot is fine.
void Voice::stop_mic_test() {
  std::lock_guard lock(mic_test_mutex_);
  mic_test_.reset();
}

bool Voice::mic_test_running() const {
  std::lock_guard lock(mic_test_mutex_);
  return mic_test_ != nullptr;
}

void connect_occupants(state::AppState& state, std::string_view ns) {
  auto& voice = state.voice();
  const Current call = voice.current();
  if (call.namespace_id != ns || !call.channel_id) return;
  // This set also holds the carried call's participants, which `ensure_connected` would not notice
  // because it checks direct connections alone. Ids are compared as text, the form occupants are
  // listed in.
  std::set<std::string, std::less<>> connected;
  for (const auto& peer : voice.connected_peers()) connected.insert(core::public_key_text(peer));
  const auto carrier = voice.carrier_for(ns);
  // Without a carrier of our own this is none, and an occupant served by some other carrier is
  // still dialled.
  const std::optional<std::string> carrier_text = carrier ? std::optional(core::public_key_text(*carrier)) : std::nullopt;
  for (const auto& occupant : state.live_channel_occupants(ns, *call.channel_id)) {
    if (connected.contains(occupant.device)) continue;
    // Those our own carrier serves hear us through it.
    if (carrier_text && occupant.carried_by == carrier_text) continue;
    // An occupant whose key does not parse is passed over and the rest are still dialled. Our own
    // entry needs no test here, as `ensure_connected` turns it away.
    auto id = core::parse_public_key(occupant.device);
    if (id) voice.ensure_connected(*id, std::string(ns));
  }
}

}  // namespace quor::p2p::voice
