// A call carried by one connection to a carrier (a server's VPS host or a
// Standard instance's media relay) that relays it among everybody in the
// room: the call frames on its control stream, the sending keys each device
// seals its media under, and the media both ways.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/callseal.h"
#include "core/claim.h"
#include "core/result.h"
#include "core/standard_room.h"
#include "platform/net/connection.h"
#include "platform/net/stream.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice::forward {

using core::standard::MediaDown;
using core::standard::MediaUp;

// Call frames both ways are a 4-byte little-endian length and that much
// JSON; a reader takes bodies up to this size, inclusive.
inline constexpr std::uint32_t kCallFrameLimit = 65'536;
inline constexpr std::size_t kCarrierFrames = 32;
inline constexpr std::size_t kCarriedVideo = 16;
// What the carrier puts in front of relayed media: the sender's node id.
inline constexpr std::size_t kSenderPrefix = 32;
// A relayed video stream: the sender, then a sealed chunk of at most
// kVideoLimit bytes.
inline constexpr std::size_t kRelayedVideoLimit = kSenderPrefix + core::callseal::kVideoOverhead + kVideoLimit;

// The carried call as the voice service holds it.
struct Forward {
  platform::net::Connection connection;
  std::string namespace_id;
  std::string channel_id;  // as the carrier answered it
  platform::runtime::Sender<MediaUp> frames;
  // Writes `frames` to the carrier; ends once the carrier has acknowledged
  // the leave, the queue closes or a write fails.
  platform::runtime::JoinHandle<void> writer;
  platform::runtime::Sender<Chunk> video;
  std::map<NodeId, PeerState> participants;  // everybody else in the room
  std::set<NodeId> keys_given;
  std::map<NodeId, std::vector<core::callseal::SendingKey>> keys_received;  // newest last, at most 2
  std::map<NodeId, std::string> accounts;
  // The key id each sender's audio last opened under: a sender that moved
  // to its newer key numbers from 1 again, so playback starts it afresh.
  std::map<NodeId, std::uint8_t> audio_keys;
  std::uint32_t audio_counter = 0;
  std::uint32_t video_counter = 0;
  bool via_vps = false;
  std::uint8_t layers_dropped = 0;  // bit n: layer n waits for a keyframe
  core::callseal::SendingKey key;

  // Records one participant the carrier reported; ourselves and devices
  // that are no node id are skipped. Keys exchanged under another account
  // do not carry over.
  void admit(const NodeId& self, const core::standard::Participant& participant);
  // After somebody left: a fresh key with the next id, counters from 0,
  // and everybody is given it again.
  void renew_key();
  // Drops the keys a participant gave us.
  void forget_keys_of(const NodeId& device);
};

// Opens the control stream on `carrier`, sends the join and waits up to
// 10 s for the room; then records the call as carried and starts its tasks.
// Nothing is recorded on failure.
platform::runtime::Task<Result<core::standard::Room>> open_call_control(std::shared_ptr<Voice> voice, std::string ns,
                                                                       core::claim::LiveChannel room,
                                                                       platform::net::Connection carrier, bool via_vps);

// Error: the stream ended, failed or announced too long a body. None: a
// frame that does not decode, to be skipped.
platform::runtime::Task<Result<std::optional<MediaDown>>> read_call_frame(platform::net::RecvStream& stream);
platform::runtime::Task<Status> write_call_frame(platform::net::SendStream& stream, const MediaUp& frame);

// Whether `device` is a member of `ns` for `account`, by the server's own
// records (a Standard server's: its instance's member list, cached, asked
// again once when the device is not in it): only such devices are given our
// key or have theirs used.
platform::runtime::Task<bool> is_call_member(state::AppState& state, std::string ns, std::string device,
                                             std::string account);

// The audio receiver, video receiver and video sender of a carried call
// (forward_media.cpp).
std::vector<platform::runtime::AbortHandle> carry_media(platform::runtime::Executor executor, std::shared_ptr<Voice> voice,
                                                        platform::net::Connection carrier,
                                                        platform::runtime::Receiver<Chunk> video);
// Waits for the carrier connection to close, aborts `tasks`, and when the
// call is still carried by it goes direct (a VPS) or leaves (an instance).
platform::runtime::Task<void> watch_carrier(std::shared_ptr<Voice> voice, platform::net::Connection carrier,
                                            std::vector<platform::runtime::AbortHandle> tasks);

// Starts the key giving and taking of the carried call (forward_keys.cpp).
void take_call_key(std::shared_ptr<Voice> voice, const core::standard::down::Key& frame);

}  // namespace quor::p2p::voice::forward
