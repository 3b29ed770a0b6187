// The frames the broadcast protocol exchanges on a link: joining and leaving
// a topic's neighbourhood, messages for a topic, and probes of a quiet link.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::platform::gossip {

using TopicId = std::array<std::uint8_t, 32>;

struct Frame {
  enum class Kind : std::uint8_t {
    kJoin = 0,      // be my neighbour on the topic
    kAccept = 1,    // agreed: we are neighbours
    kLeave = 2,     // no longer (or never) neighbours
    kMessage = 3,   // forward to the whole topic
    kDirect = 4,    // for direct neighbours only, never forwarded
    // Other members of the topic the receiver may ask when it needs a
    // neighbour: 32-byte node ids, one after another. Engines that predate
    // it drop it as unreadable and keep the link.
    kPeers = 5,
    // A message's hash, for a neighbour the message is not pushed to: it
    // asks with kGraft if the message does not reach it otherwise.
    kAnnounce = 6,
    // Send me this message (its hash), and push me messages from now on.
    kGraft = 7,
    // I had the message already: announce instead of pushing from now on.
    kPrune = 8,
    // Are you there? Sent on a neighbour's link that has been quiet, and
    // answered with kPong on the same link. Bare, like kPong; the topic is
    // one the two share.
    kPing = 9,
    kPong = 10,
    // To a neighbour that has just come up: I have been a member of the
    // topic for this many milliseconds (a varint); name what you received
    // since. We may have been cut off by a partition, or left with only
    // crashed neighbours, and nothing else would bring what we missed.
    // Engines older than it drop it unread, as they drop kRecent.
    kSince = 11,
    // The answer: hashes of messages received within that time, 32 bytes
    // each, newest first. The asker grafts those it lacks.
    kRecent = 12,
    // kMessage with the hops the sender's copy has come (0 from its
    // publisher), and kAnnounce whose hashes are each followed by one byte
    // of that count (kUnknownHops when the copy came from an older engine).
    // They let a receiver move its place in the tree to a shorter path. Sent
    // only to peers whose kSince says they read them.
    kHopMessage = 13,
    kHopAnnounce = 14,
    // kHopMessage written as the changes from an earlier message the
    // receiver most likely holds: the earlier one's hash, the message's own,
    // then the steps (platform/gossip/delta.h). A receiver that lacks the
    // earlier one asks for the message with kWholeGraft. Sent, as a graft's
    // answer too, only to peers whose kSince says they read kWholeGraft.
    kDeltaMessage = 15,
    // kGraft for a message whose changes came from one we lack: send it whole.
    kWholeGraft = 16,
    // kHopAnnounce naming each message by its short id (the first 8 bytes
    // of its hash), and kDeltaMessage naming both messages so. Sent only to
    // peers whose kSince says they read them, who also take 8-byte short ids
    // in kGraft and kWholeGraft.
    kShortAnnounce = 17,
    kShortDelta = 18,
  };
  // In the kind's byte, this bit says the topic is written as the varint
  // the receiver's kSince gave it over this link, not in its 32 bytes: on
  // a busy topic most of an announcement would be its topic.
  static constexpr std::uint8_t kNumbered = 0x40;
  // Hops past this are counted as this.
  static constexpr std::uint8_t kMaxHops = 254;
  static constexpr std::uint8_t kUnknownHops = 255;
  Kind kind = Kind::kJoin;
  TopicId topic{};
  Bytes payload;  // messages, peers, announcements and grafts only
  std::uint8_t hops = 0;  // kHopMessage, kDeltaMessage and kShortDelta only
  // The receiver's number for the topic, written in its place; `topic` is
  // then left unread.
  std::optional<std::uint64_t> number;
  friend bool operator==(const Frame&, const Frame&) = default;
};

Bytes encode(const Frame& frame);
// An encoded frame with its topic written as the receiver's `number` for it.
Bytes numbered(ByteView encoded, std::uint64_t number);
// `max_payload` bounds a message's content; larger ones are refused here.
Result<Frame> decode_frame(ByteView bytes, std::size_t max_payload);

}  // namespace quor::platform::gossip
