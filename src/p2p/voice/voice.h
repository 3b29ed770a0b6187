// The voice service: this device's call, its direct "quor/voice/0"
// connections to the other devices in it with what each last reported, the
// audio engine that runs for the call and the choices the next audio start
// uses. One per node; the commands, the presence task and the exit step
// reach it through the application state. Its parts live in src/p2p/voice/.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/claim.h"
#include "core/crypto.h"
#include "core/result.h"
#include "core/schema_dto.h"
#include "core/standard_room.h"
#include "formats/voice.h"
#include "platform/net/router.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"
#include "src/audio.h"

namespace quor::platform::runtime {
class Notify;
}
namespace quor::platform::shell {
class Shell;
}
namespace quor::audio {
class AudioEngine;
class Playback;
class MicTest;
}  // namespace quor::audio
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::voice {
namespace forward {
struct Forward;
}

using platform::runtime::Task;
using NodeId = core::crypto::PublicKey;

inline constexpr char kLogTarget[] = "quor::p2p::voice";

// The current call; both ids none outside a call.
struct Current {
  std::optional<std::string> namespace_id;
  std::optional<std::string> channel_id;
  bool muted = false;
  friend bool operator==(const Current&, const Current&) = default;
};

// What a connected peer last reported; the empty state: in no call.
struct PeerState {
  std::string namespace_id;
  std::string device_name;
  bool mobile = false;
  std::optional<std::string> channel_id;
  std::optional<Sending> sending;
  bool muted = false;
  friend bool operator==(const PeerState&, const PeerState&) = default;
};

// Read by the capture path on every frame; written at start-up and by the
// settings commands.
struct CaptureParams {
  float mic_gain = 1.0f;
  float vad_sensitivity = 0.5f;
  float vad_threshold = 0.02f;
  bool vad_auto = true;
  friend bool operator==(const CaptureParams&, const CaptureParams&) = default;
};

struct Devices {
  std::optional<std::string> input;
  std::optional<std::string> output;
  friend bool operator==(const Devices&, const Devices&) = default;
};

struct Processing {
  bool echo_cancellation = true;
  bool noise_suppression = true;
  friend bool operator==(const Processing&, const Processing&) = default;
};

// The link as the transport counts it, summed over the call's connections.
struct LinkSample {
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;
  std::chrono::nanoseconds rtt{0};  // the largest among them
};

// A carried call's leave on its way to the carrier. `written` ends once the
// carrier has acknowledged it, or once it no longer can; at once when no
// call was carried. The exit waits on it, as its connections close next.
class LeaveSent {
 public:
  LeaveSent() = default;
  explicit LeaveSent(platform::runtime::JoinHandle<void> writer) : writer_(std::move(writer)) {}
  Task<void> written() const;

 private:
  platform::runtime::JoinHandle<void> writer_;
};

class Voice final : public platform::net::ProtocolHandler, public std::enable_shared_from_this<Voice> {
 public:
  // Control frames and video chunks wait for one peer's writer in queues
  // this deep; a peer that lets 16 control frames pile up is dropped.
  static constexpr std::size_t kPeerQueue = 16;

  // `executor` runs the service's own tasks (none: a node without network,
  // which neither dials nor is dialled, like an invalid `endpoint`).
  static std::shared_ptr<Voice> create(std::optional<platform::runtime::Executor> executor,
                                       platform::net::Endpoint endpoint, NodeId self);
  ~Voice() override;

  // The application whose state vets peers and whose windows get the
  // events; held weakly, as the application holds the node holding this.
  void serve(std::weak_ptr<platform::shell::Shell> app);
  std::shared_ptr<platform::shell::Shell> app() const;
  const NodeId& node_id() const { return self_; }

  // ---- The call (voice/calls.cpp)
  Current current() const;
  std::optional<core::claim::LiveChannel> current_room() const;
  // Both change the room only while the call has one.
  void host_room(std::string host);
  void rename_room(std::string name);
  // Opens the audio, records the call and dials every occupant but us.
  Task<Status> join(std::string ns, core::claim::LiveChannel room, std::vector<std::string> occupants);
  // Records the call alone: the join's own step, and how a device without
  // audio is put in a call.
  void set_call(std::string ns, core::claim::LiveChannel room);
  // Never fails, in a call or not; direct connections stay open. Answers
  // the carried call's leave, for a caller that must see it out.
  LeaveSent leave();
  // Switches capture with the flag; being in a call is not needed.
  void set_muted(bool muted);
  // Opens the devices unless audio runs; the devices and switches
  // remembered last are used.
  Task<Status> start_audio();
  // Reopens the devices when audio runs; nothing otherwise.
  Task<Status> restart_audio();
  void stop_audio();
  bool audio_running() const;

  // ---- Peers and participants (voice.cpp)
  std::vector<NodeId> connected_peers() const;
  std::optional<PeerState> peer_state(const NodeId& peer) const;
  // Whether this device opened its connection to `peer`; none without one.
  std::optional<bool> dialled(const NodeId& peer) const;
  std::vector<core::schema::dto::VoiceParticipant> participants(std::string_view ns, std::string_view channel) const;
  void emit_participants() const;
  // Our state to every connected peer; a peer whose control queue refuses
  // it is disconnected ("control backed up").
  void announce();
  bool shares_our_channel(const NodeId& peer) const;
  // Dials in the background unless the peer is us or connected already.
  void ensure_connected(const NodeId& peer, std::string ns);
  DeviceTag device_tag() const;

  // ---- Connections (voice/connections.cpp)
  Task<Status> accept(platform::net::Connection connection) override;
  Task<void> shutdown() override;
  Task<Status> dial(NodeId peer, std::string ns);
  Task<Status> adopt(platform::net::Connection connection, bool dialled, std::optional<std::string> ns);

  // ---- Control frames (voice/vetting.cpp, voice/control_handling.cpp)
  Task<void> vet(NodeId peer, Control frame);
  void on_control(const NodeId& peer, Control frame);

  // ---- Removal and hand-over (voice/removal.cpp)
  Task<void> remove_from_channel(NodeId peer, std::string ns, std::string channel);
  // True when the "moved" frame went onto the peer's control queue.
  Task<bool> hand_over(NodeId peer, std::string ns, std::string channel);
  // The directly connected peers whose last state puts them in a channel of `ns`.
  std::vector<NodeId> peers_in_channels(std::string_view ns) const;
  // Takes the peer out of the channel it claimed in `ns`, and what it still
  // had queued out of playback; false when it claims none there any more.
  bool put_out_of_channel(const NodeId& peer, std::string_view ns);

  // ---- Media (voice/media.cpp, voice/video.cpp)
  void send_audio(std::uint32_t sequence, ByteView frame);
  Status start_video();
  Status start_screen();
  void stop_video();
  void stop_screen();
  bool video_on() const { return camera_.load(); }
  bool screen_on() const { return screen_.load(); }
  Status send_video(std::uint8_t layer, bool keyframe, ByteView data);
  void receive_video(const NodeId& peer, ByteView chunk);

  // ---- The carried call (voice/forward.cpp, forward_keys.cpp, forward_media.cpp)
  // Opens the audio, then the call through the VPS host on `carrier`; the
  // devices in `direct` are dialled besides. A carrier that fails stops the
  // audio again.
  Task<Status> join_carried(std::string ns, core::claim::LiveChannel room, platform::net::Connection carrier,
                            std::vector<std::string> direct);
  // Tells the carrier we leave and closes it "left" shortly after; nothing
  // when not carried.
  LeaveSent hang_up_forwarded();
  // Asks the carrier to put `peer` out; false when the call is not carried.
  bool put_out_forwarded(const NodeId& peer);
  bool forwards_from(const NodeId& peer) const;
  // The VPS host carrying our call in `ns`; never a Standard instance.
  std::optional<NodeId> carrier_for(std::string_view ns) const;
  std::optional<Sending> forwarded_sending(const NodeId& peer) const;
  // The carried call's namespace and channel.
  std::optional<std::pair<std::string, std::string>> carried_channel() const;
  // A frame read on `carrier`; ignored once another connection, or none,
  // carries the call.
  void on_call_frame(const platform::net::Connection& carrier, core::standard::MediaDown frame);
  // Our current key to every participant not given it yet, in the background.
  void give_keys();
  // Seals one framed chunk for the carrier; never waits.
  void forward_video(std::shared_ptr<const Bytes> chunk, std::uint8_t layer_bit, bool keyframe);
  void open_forwarded_audio(const NodeId& sender, ByteView sealed);
  // After the VPS carrier went away: presence again, and every occupant dialled.
  void call_everybody_directly();
  // Runs `f` with the carried call (null when none) under its lock.
  template <class F>
  decltype(auto) with_carried(F&& f) const {
    std::lock_guard lock(carried_mutex_);
    return f(carried_.get());
  }
  std::unique_ptr<forward::Forward> swap_carried(std::unique_ptr<forward::Forward> next);
  // Takes the carried call out only when `connection` carries it.
  std::unique_ptr<forward::Forward> take_carried_on(const platform::net::Connection& connection);
  const std::optional<platform::runtime::Executor>& executor() const { return executor_; }

  // ---- Link watch (voice/link.cpp)
  void watch_link(platform::runtime::Executor executor);
  std::optional<LinkSample> link_stats() const;

  // ---- Audio choices and the shared blocks
  void remember_devices(std::optional<std::string> input, std::optional<std::string> output);
  Devices devices() const;
  void remember_processing(bool echo_cancellation, bool noise_suppression);
  Processing processing() const;
  // Writes the shared controls the capture side and the microphone test read.
  void set_capture(CaptureParams params);
  CaptureParams capture() const;
  const std::shared_ptr<audio::CaptureControls>& controls() const { return controls_; }
  const std::shared_ptr<audio::Playback>& playback() const { return playback_; }
  // The device layer audio opens on: PortAudio unless start-up or a test
  // gives another (tests give a buffer-backed host).
  void set_audio_host(audio::DeviceHost host);
  audio::DeviceHost audio_host() const;

  // The microphone-test slot: at most one test runs. Putting one in ends the
  // one before; taking it out ends it.
  void put_mic_test(audio::MicTest test);
  void stop_mic_test();
  bool mic_test_running() const;

  struct CallState {
    std::optional<std::string> namespace_id;
    std::optional<std::string> channel_id;
    std::optional<core::claim::LiveChannel> room;
    bool muted = false;
  };
  CallState call() const;

  // ---- For the service's own parts
  // One direct connection (defined in voice/peer.h).
  struct VoicePeer;
  std::shared_ptr<state::AppState> app_state() const;
  // A datagram from `peer`: speech when it is for our channel.
  void receive_audio(const NodeId& peer, ByteView datagram);
  std::optional<platform::runtime::Sender<Control>> control_queue(const NodeId& peer) const;
  // Whether `connection` is the peer's current one, not one superseded.
  bool holds(const NodeId& peer, const platform::net::Connection& connection) const;
  // Takes the peer out when `connection` is still its one; answers whether.
  bool forget_connection(const NodeId& peer, const platform::net::Connection& connection);
  // Control frames received from the peer, counted by vetting.
  std::optional<std::uint64_t> count_frame(const NodeId& peer);
  std::optional<std::uint64_t> frame_count(const NodeId& peer) const;
  // The peer may now hear where we are in `ns`; when our call is there, a
  // state frame tells it at once.
  void tell(const NodeId& peer, const std::string& ns);
  // On the service's run time; nothing for a node without network.
  void spawn_background(Task<void> task) const;
  // Runs `f` with the peer table under its lock; `f` must not wait or call
  // back into the service.
  template <class F>
  decltype(auto) with_peers(F&& f) {
    std::lock_guard lock(peers_mutex_);
    return f(peers_);
  }

 private:
  Voice(std::optional<platform::runtime::Executor> executor, platform::net::Endpoint endpoint, NodeId self);
  // The last steps of both joins: capture as the mute flag says, `dial`
  // called, everybody told.
  void enter_call(const std::string& ns, const std::vector<std::string>& dial);
  void update_peer(const NodeId& peer, std::string ns, std::optional<std::string> channel, bool muted,
                   std::optional<Sending> sending, std::optional<DeviceTag> device);

  const std::optional<platform::runtime::Executor> executor_;
  const platform::net::Endpoint endpoint_;
  const NodeId self_;

  mutable std::mutex app_mutex_;
  std::weak_ptr<platform::shell::Shell> app_;

  const std::shared_ptr<audio::CaptureControls> controls_;
  const std::shared_ptr<audio::Playback> playback_;

  mutable std::mutex call_mutex_;
  CallState call_;

  mutable std::mutex peers_mutex_;
  std::map<NodeId, std::unique_ptr<VoicePeer>> peers_;
  // Accepted connections still setting up their control stream and hello,
  // by peer; under the peer-table lock.
  std::map<NodeId, std::size_t> arriving_;
  std::size_t arriving_total_ = 0;

  mutable std::mutex audio_mutex_;
  std::unique_ptr<audio::AudioEngine> audio_;
  audio::DeviceHost audio_host_;
  // Wakes the participants watcher as a call starts; it sleeps out of one.
  const std::shared_ptr<platform::runtime::Notify> call_started_;

  mutable std::mutex devices_mutex_;
  Devices devices_;
  mutable std::mutex processing_mutex_;
  Processing processing_;

  mutable std::mutex link_mutex_;
  std::optional<platform::runtime::AbortHandle> link_watch_;

  mutable std::mutex carried_mutex_;
  std::unique_ptr<forward::Forward> carried_;

  std::atomic<std::uint32_t> video_sequence_{0};
  std::atomic<bool> camera_{false};
  std::atomic<bool> screen_{false};
  const bool mobile_ = false;  // a desktop build

  mutable std::mutex mic_test_mutex_;
  std::unique_ptr<audio::MicTest> mic_test_;
};

// Dials the occupants of our channel in `ns` we hold no connection to;
// nothing unless our call is in `ns`. The presence code calls it as claims
// arrive.
void connect_occupants(state::AppState& state, std::string_view ns);

// Whether a claim that `peer` sits in a channel of `ns` may be believed.
Task<bool> in_server(const Voice& voice, std::string ns, NodeId peer);

}  // namespace quor::p2p::voice
