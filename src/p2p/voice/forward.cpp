// The carried call's control stream: the join and the wait for the room,
// the frame writer and reader, what each frame from the carrier changes,
// hanging up and putting a device out.
#include "src/p2p/voice/forward.h"

#include <chrono>
#include <utility>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/standard_room.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"
#include "src/audio/playback.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/door.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;
using forward::Forward;
using forward::MediaDown;
using forward::MediaUp;
using platform::net::Connection;
using platform::runtime::Receiver;
namespace down = core::standard::down;
namespace up = core::standard::up;

// The limit covers the whole wait for the room, however many other frames arrive and are skipped
// in the meantime.
constexpr auto kRoomWait = 10s;
// After a hang-up the connection stays open this long so the writer can get the leave out; a leave
// still on its way after 250 ms is cut off by the close.
constexpr auto kLeaveGrace = 250ms;
constexpr char kEndedBeforeRoom[] = "the instance ended the call before letting this device in";

Task<void> send_call_frames(Connection carrier, platform::net::SendStream send, Receiver<MediaUp> frames) {
  for (;;) {
    auto frame = co_await frames.recv();
    // The queue is closed and drained here without a leave, as when a move to another carrier
    // dropped the call's record.
    if (!frame) co_return;
    auto written = co_await forward::write_call_frame(send, *frame);
    if (!written) {
      // The whole connection is closed, not just this stream, because watch_carrier waits on the
      // connection: its close is what starts the fallback or the leaving.
      carrier.close(0, "control stream failed");
      co_return;
    }
    if (std::holds_alternative<up::Leave>(*frame)) {
      // The waits on the leave end with this task, so it ends only once the
      // carrier has the leave or cannot have it.
      if (send.finish()) (void)co_await send.flushed();
      co_return;
    }
  }
}

// The voice is held weakly while a read is pending and strongly only while one frame is handled,
// so a quiet stream does not keep it alive by itself.
Task<void> receive_call_frames(std::weak_ptr<Voice> weak, Connection carrier, platform::net::RecvStream recv) {
  for (;;) {
    auto frame = co_await forward::read_call_frame(recv);
    if (!frame) break;
    if (!*frame) continue;
    auto voice = weak.lock();
    if (!voice) co_return;
    MediaDown next = **std::move(frame);
    voice->on_call_frame(carrier, std::move(next));
  }
  carrier.close(0, "control stream ended");
}

// Frames before the room are lost: the room frame says all there is.
Task<Result<core::standard::Room>> wait_for_room(platform::net::RecvStream& recv) {
  for (;;) {
    auto frame = co_await forward::read_call_frame(recv);
    // Every read error ends up here under this text, a body over kCallFrameLimit included.
    if (!frame) co_return fail(kEndedBeforeRoom);
    if (!*frame) continue;
    if (auto* room = std::get_if<down::RoomState>(&**frame)) co_return std::move(room->room);
    if (auto* refused = std::get_if<down::Refused>(&**frame)) co_return fail(refused->error);
  }
}

// Spawned by on_call_frame instead of run inside it, because the frame reader is among the tasks
// watch_carrier aborts once the connection closes. The call is copied before leaving, as the event
// still has to name its namespace and channel.
Task<void> leave_when_removed(std::shared_ptr<Voice> voice) {
  const Current call = voice->current();
  voice->leave();
  auto app = voice->app();
  if (call.namespace_id && call.channel_id && app)
    events::emit_voice_removed(*app, *call.namespace_id, *call.channel_id, events::VoiceRemoval::kRemoved);
  // Nothing is awaited above, so this statement is what makes the function a coroutine.
  co_return;
}

Task<void> close_after_leave(Connection carrier) {
  co_await platform::runtime::sleep(kLeaveGrace);
  carrier.close(0, "left");
}

// Namespace and channel come from the call and not from the report, so both must be set on the
// call before the first admit.
PeerState peer_state_of(const Forward& call, const core::standard::Participant& p) {
  return {.namespace_id = call.namespace_id,
          .device_name = p.device_name,
          .mobile = p.mobile,
          .channel_id = call.channel_id,
          .sending = Sending{p.camera, p.screen},
          .muted = p.muted};
}

// Starts the other five tasks of a carried call beside its frame writer.
void carry_forwarded(const std::shared_ptr<Voice>& voice, Connection carrier, platform::runtime::AbortHandle writer,
                     platform::net::RecvStream recv, Receiver<Chunk> video) {
  const auto& executor = voice->executor();
  if (!executor) return;
  using platform::runtime::spawn;
  std::vector<platform::runtime::AbortHandle> tasks;
  tasks.push_back(std::move(writer));
  tasks.push_back(spawn(*executor, receive_call_frames(voice, carrier, std::move(recv))).abort_handle());
  for (auto& task : forward::carry_media(*executor, voice, carrier, std::move(video))) tasks.push_back(std::move(task));
  // The watcher is not in the list it is given: it has to go on after aborting the others.
  spawn(*executor, forward::watch_carrier(voice, carrier, std::move(tasks)));
}

}  // namespace

// An empty LeaveSent, returned when no call was carried, finishes at once. Otherwise the coroutine
// joins its own copy of the handle.
Task<void> LeaveSent::written() const {
  if (!writer_.valid()) co_return;
  auto writer = writer_;
  (void)co_await writer.join();
}

namespace forward {

void Forward::admit(const NodeId& self, const core::standard::Participant& participant) {
  auto device = core::parse_public_key(participant.device);
  if (!device || *device == self) return;
  // try_emplace leaves a known device's account as it was, which allows the comparison below. If a
  // device known under account A is reported under B, its keys are dropped both ways and the next
  // give_keys sends it ours again, sealed for B.
  auto [at, fresh] = accounts.try_emplace(*device, participant.account);
  if (!fresh && at->second != participant.account) {
    at->second = participant.account;
    keys_given.erase(*device);
    forget_keys_of(*device);
  }
  participants[*device] = peer_state_of(*this, participant);
}

// The audio key id goes along with the keys, so the device's next audio frame counts as its first
// and not as a switch from an older key.
void Forward::forget_keys_of(const NodeId& device) {
  keys_received.erase(device);
  audio_keys.erase(device);
}

// The id wraps in 8 bits: 0 becomes 1 and 255 becomes 0. The counters may restart only because the
// key is new. Nobody holds that key yet, so the caller must follow with give_keys, after releasing
// the call's lock, which give_keys takes itself.
void Forward::renew_key() {
  key = core::callseal::SendingKey::generate(static_cast<std::uint8_t>(key.id + 1));
  audio_counter = 0;
  video_counter = 0;
  keys_given.clear();
}

Task<Status> write_call_frame(platform::net::SendStream& stream, const MediaUp& frame) {
  const std::string body = formats::json::write(frame);
  co_return co_await door::write_payload(stream, body);
}

Task<Result<std::optional<MediaDown>>> read_call_frame(platform::net::RecvStream& stream) {
  auto body = co_await door::read_payload(stream, kCallFrameLimit, "call frame too large");
  if (!body) co_return fail(std::move(body).error());
  auto frame = formats::json::read<MediaDown>(std::string_view(*body));
  // The body has been read in full by now, so skipping it leaves the stream at the start of the
  // next frame.
  if (!frame) co_return std::optional<MediaDown>();
  co_return std::optional<MediaDown>(*std::move(frame));
}

Task<Result<core::standard::Room>> open_call_control(std::shared_ptr<Voice> voice, std::string ns,
                                                     core::claim::LiveChannel room, Connection carrier, bool via_vps) {
  auto opened = co_await carrier.open_bi();
  if (!opened) co_return fail(std::move(opened).error().context("opening the call's control stream"));
  auto [send, recv] = *std::move(opened);
  const DeviceTag tag = voice->device_tag();
  const MediaUp join = up::Join{.server = ns,
                                .room = room.id,
                                .name = room.name,
                                .muted = voice->current().muted,
                                .mobile = tag.mobile,
                                .device_name = tag.name,
                                .camera = voice->video_on(),
                                .screen = voice->screen_on()};
  auto written = co_await write_call_frame(send, join);
  if (!written) co_return fail(std::move(written).error());

  // The wait starts once the join is out.
  auto answered = co_await platform::runtime::timeout(kRoomWait, wait_for_room(recv));
  // Two layers can fail: an empty outer result is the timeout, a failed inner one is a refusal or
  // an ended stream.
  if (!answered) co_return fail("the call's forwarder did not answer in time");
  if (!*answered) co_return fail(std::move(*answered).error());
  core::standard::Room joined = **std::move(answered);

  // Both queues are bounded and filled with try_send, often under the call's lock, so a slow
  // carrier costs frames or chunks and never blocks the sender.
  auto [frames_in, frames_out] = platform::runtime::channel<MediaUp>(kCarrierFrames);
  auto [video_in, video_out] = platform::runtime::channel<Chunk>(kCarriedVideo);
  auto call = std::make_unique<Forward>();
  call->connection = carrier;
  call->namespace_id = ns;
  call->channel_id = joined.id;
  call->frames = std::move(frames_in);
  call->video = std::move(video_in);
  call->via_vps = via_vps;
  call->key = core::callseal::SendingKey::generate(0);
  for (const auto& participant : joined.participants) call->admit(voice->node_id(), participant);
  // Running before the call is recorded, so whoever hangs it up can wait on it.
  if (const auto& executor = voice->executor())
    call->writer = platform::runtime::spawn(*executor, send_call_frames(carrier, std::move(send), std::move(frames_out)));
  // Taken now because the record is moved away in the next step.
  const auto writer = call->writer.abort_handle();

  // The new record is in place before the old connection closes, so the old connection's watcher
  // finds nothing of its own to take out and does not fall back or leave.
  if (auto replaced = voice->swap_carried(std::move(call))) replaced->connection.close(0, "moved");
  voice->set_call(ns, via_vps ? room : core::claim::LiveChannel{joined.id, joined.name, joined.host});
  // The reader starts only after the record is swapped in, since on_call_frame drops frames whose
  // carrier is not the recorded one.
  carry_forwarded(voice, carrier, writer, std::move(recv), std::move(video_out));
  voice->give_keys();
  voice->emit_participants();
  co_return joined;
}

}  // namespace forward

// Passing null takes the call out. The former record goes back to the caller, so it is destroyed
// after the lock is released.
std::unique_ptr<Forward> Voice::swap_carried(std::unique_ptr<Forward> next) {
  std::lock_guard lock(carried_mutex_);
  std::swap(carried_, next);
  return next;
}

// The move leaves carried_ empty, so of a hang-up and a watcher racing for the same call only one
// gets the record.
std::unique_ptr<Forward> Voice::take_carried_on(const Connection& connection) {
  std::lock_guard lock(carried_mutex_);
  if (!carried_ || !(carried_->connection == connection)) return nullptr;
  return std::move(carried_);
}

Task<Status> Voice::join_carried(std::string ns, core::claim::LiveChannel room, Connection carrier,
                                 std::vector<std::string> direct) {
  logging::debug(kLogTarget, "joining a live channel through its VPS",
                 {{"namespace_id", ns}, {"channel_id", room.id}, {"direct", std::to_string(direct.size())}});
  // Audio starts first: if it fails, the carrier has not been sent a join. If the join fails
  // afterwards, audio is stopped again.
  auto audio = co_await start_audio();
  if (!audio) co_return audio;
  auto opened = co_await forward::open_call_control(shared_from_this(), ns, std::move(room), std::move(carrier), true);
  if (!opened) {
    stop_audio();
    co_return fail(std::move(opened).error());
  }
  enter_call(ns, direct);
  co_return ok();
}

void Voice::on_call_frame(const Connection& carrier, MediaDown frame) {
  // The reader may still hand over a frame it had read when its carrier went
  // away; by then the direct links that replaced the carrier are the call.
  const auto carries = [&](const Forward* call) { return call && call->connection == carrier; };
  if (!with_carried(carries)) return;
  if (auto* joined = std::get_if<down::Joined>(&frame)) {
    auto device = core::parse_public_key(joined->participant.device);
    std::optional<Connection> direct;
    // Checked and taken under the call's lock, so a carrier that goes in
    // between cannot take a direct link with it.
    const bool carried = with_carried([&](Forward* call) {
      if (!carries(call)) return false;
      call->admit(self_, joined->participant);
      if (!device) return true;
      // peers_mutex_ is taken while the call's lock is held. Code that needs both must keep this
      // order, or two threads can deadlock.
      std::lock_guard lock(peers_mutex_);
      auto it = peers_.find(*device);
      if (it != peers_.end()) {
        // The connection is copied out so that it can be closed after both locks are released.
        direct = it->second->connection;
        peers_.erase(it);
      }
      return true;
    });
    if (!carried || !device) return;
    // The carrier serves that device now.
    if (direct) direct->close(0, "carried");
    give_keys();
    emit_participants();
  } else if (auto* left = std::get_if<down::Left>(&frame)) {
    auto device = core::parse_public_key(left->device);
    if (!device) return;
    with_carried([&](Forward* call) {
      if (!call) return;
      call->participants.erase(*device);
      call->forget_keys_of(*device);
      call->accounts.erase(*device);
      // The device that left still holds the old key. With key 3 in force, the others are now
      // given key 4; the leaver is already off the list, so give_keys passes it over.
      call->renew_key();
    });
    playback_->remove_peer(*device);
    give_keys();
    emit_participants();
  } else if (std::holds_alternative<down::Removed>(frame)) {
    spawn_background(leave_when_removed(shared_from_this()));
  } else if (auto* refused = std::get_if<down::Refused>(&frame)) {
    // Once the room has been joined a refusal is only logged and the call goes on; during the join
    // it fails the attempt in wait_for_room.
    logging::debug(kLogTarget, "the instance refused something about this call", {{"error", refused->error}});
  } else if (auto* key = std::get_if<down::Key>(&frame)) {
    forward::take_call_key(shared_from_this(), *key);
  } else if (auto* room = std::get_if<down::RoomState>(&frame)) {
    const bool via_vps = with_carried([&](Forward* call) {
      if (!call) return false;
      // Only the participant list is rebuilt. Accounts and keys stay, so a device listed again
      // under the same account needs no new key exchange.
      call->participants.clear();
      for (const auto& participant : room->room.participants) call->admit(self_, participant);
      return call->via_vps;
    });
    give_keys();
    // A VPS keeps the room as we named it; an instance names it itself.
    if (!via_vps) {
      // call_mutex_ is taken after the call's lock is released, so the two are not nested here.
      std::lock_guard lock(call_mutex_);
      if (call_.room) {
        call_.room->name = room->room.name;
        call_.room->host = room->room.host;
      }
    }
    emit_participants();
  }
}

LeaveSent Voice::hang_up_forwarded() {
  // Taking the record out first keeps the watcher from treating the coming close as a lost
  // carrier.
  auto call = swap_carried(nullptr);
  if (!call) return {};
  (void)call->frames.try_send(up::Leave{});
  // The close is scheduled even when the queue was too full to take the leave.
  spawn_background(close_after_leave(call->connection));
  // Dropping the record closes its queues: the writer sends what is queued,
  // the leave last, and ends once the carrier has it.
  return LeaveSent(call->writer);
}

// True means that a carrier holds the call, not that the device is out. The participant list
// changes only when the carrier reports it.
bool Voice::put_out_forwarded(const NodeId& peer) {
  return with_carried([&](Forward* call) {
    if (!call) return false;
    (void)call->frames.try_send(up::Remove{core::public_key_text(peer)});
    return true;
  });
}

bool Voice::forwards_from(const NodeId& peer) const {
  return with_carried([&](const Forward* call) { return call && call->participants.contains(peer); });
}

// None also for a call carried by an instance, or by a VPS for another namespace.
std::optional<NodeId> Voice::carrier_for(std::string_view ns) const {
  return with_carried([&](const Forward* call) -> std::optional<NodeId> {
    if (!call || !call->via_vps || call->namespace_id != ns) return std::nullopt;
    return call->connection.remote_node_id();
  });
}

// None means no carried call or an unknown peer. A participant with camera and screen both off
// still gives a Sending, with both false.
std::optional<Sending> Voice::forwarded_sending(const NodeId& peer) const {
  return with_carried([&](const Forward* call) -> std::optional<Sending> {
    if (!call) return std::nullopt;
    auto it = call->participants.find(peer);
    if (it == call->participants.end()) return std::nullopt;
    return it->second.sending;
  });
}

// The strings are copied out under the lock, so callers can keep them across an await while the
// call changes or ends.
std::optional<std::pair<std::string, std::string>> Voice::carried_channel() const {
  return with_carried([&](const Forward* call) -> std::optional<std::pair<std::string, std::string>> {
    if (!call) return std::nullopt;
    return std::pair(call->namespace_id, call->channel_id);
  });
}

}  // namespace quor::p2p::voice
