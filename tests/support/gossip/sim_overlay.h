// Many real broadcast engines on one topic over a simulated network: nodes
// join through random earlier members, leave, crash and publish, and the
// overlay records who received which message, after how many hops and at
// what cost in frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/blake3.h"
#include "platform/gossip/gossip.h"
#include "tests/support/gossip/sim_network.h"

namespace quor::testing::gossip {

// Frame kinds counted apart: the kind's byte without the bit that says its
// topic is numbered.
constexpr std::size_t kKinds = 32;
// A message's first 8 bytes of hash, as short frames name it.
using ShortName = std::array<std::uint8_t, 8>;

struct OverlayOptions {
  std::size_t bootstrap = 3;  // random online members a newcomer contacts
  platform::gossip::Config config;
  // Nodes (by index) that speak only the frames of engines before hop
  // counts: they read no newer kind, and their kSince names none.
  std::function<bool(std::size_t)> older;
};

class SimOverlay {
 public:
  struct Message {
    std::size_t origin = 0;
    Micros sent{0};
    std::uint64_t frames = 0;    // message frames sent for it, repeats included
    std::vector<int> hops;       // per node; -1 until it arrives
    std::vector<Micros> arrived;  // per node
  };

  SimOverlay(SimNetwork& net, OverlayOptions options = {});
  ~SimOverlay();

  // A new node subscribing through random online members; its index.
  std::size_t add();
  // Says goodbye on the topic and stops.
  void leave(std::size_t node);
  // Stops without a word.
  void crash(std::size_t node);
  // Publishes a fresh message of `size` bytes (at least 8) from `node`; its
  // number.
  std::size_t publish(std::size_t node, std::size_t size = 64);
  // The same with content of the caller's; it must differ from every
  // earlier message's.
  std::size_t publish(std::size_t node, Bytes content);

  std::size_t size() const { return nodes_.size(); }
  bool online(std::size_t node) const;
  Micros joined_at(std::size_t node) const;
  std::vector<std::size_t> online_nodes() const;
  std::set<NodeId> ids(const std::vector<std::size_t>& nodes) const;
  // Connected parts of the neighbour graph among online nodes.
  std::size_t pieces() const;
  // Neighbours online nodes still count that are no longer online.
  std::size_t dead_neighbours() const;
  const std::vector<Message>& messages() const { return messages_; }
  // Frames of each kind sent so far, by frame kind.
  const std::array<std::uint64_t, kKinds>& frames_by_kind() const { return frames_by_kind_; }
  // Bytes each node handed its links so far, with the 4-byte length each
  // frame has on a stream.
  const std::vector<std::uint64_t>& bytes_sent() const { return bytes_sent_; }
  // Bytes of all nodes' frames so far, as above, by frame kind; and of the
  // message frames that reached a node that had the message already.
  const std::array<std::uint64_t, kKinds>& bytes_by_kind() const { return bytes_by_kind_; }
  std::uint64_t repeat_bytes() const { return repeat_bytes_; }
  // Frames of kinds an older node does not read that were sent to one.
  std::uint64_t unread_by_older() const { return *unread_by_older_; }
  // The node's neighbours as its engine reported them.
  const std::set<std::size_t>& neighbours(std::size_t node) const;

  // Share of `members` other than the origin that received message `m`.
  double delivery(std::size_t m, const std::vector<std::size_t>& members) const;

  struct Node;

 private:
  SimNetwork& net_;
  OverlayOptions options_;
  std::vector<std::shared_ptr<Node>> nodes_;
  std::vector<Message> messages_;
  std::map<NodeId, std::size_t> index_;
  std::map<ShortName, std::size_t> numbers_;  // of each message, by its hash's first bytes
  std::array<std::uint64_t, kKinds> frames_by_kind_{};
  std::vector<std::uint64_t> bytes_sent_;
  std::array<std::uint64_t, kKinds> bytes_by_kind_{};
  std::uint64_t repeat_bytes_ = 0;
  std::shared_ptr<std::uint64_t> unread_by_older_ = std::make_shared<std::uint64_t>(0);
  platform::gossip::TopicId topic_{};
};

}  // namespace quor::testing::gossip
