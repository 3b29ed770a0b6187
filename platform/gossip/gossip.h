// Publish-subscribe broadcast over 32-byte topics. Each topic keeps a bounded
// set of active neighbours, repaired from a passive view of other members.
// A message is pushed along a tree of them and only announced by hash on the
// other links; a neighbour that keeps sending repeats is asked to announce
// instead, and an announced message that does not arrive is asked for, which
// mends the tree; hop counts carried with messages and announcements move
// the tree towards shorter paths. A message much like an earlier one (a
// device's next presence claim) goes as its changes from it. Two neighbours
// that meet name each other the messages that arrived while both were
// members, so what one missed while cut off is asked for too. Every node
// forwards a message once, recognising repeats by the first 8 bytes of its
// hash. A node never receives its own messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/gossip/clock.h"
#include "platform/gossip/frame.h"
#include "platform/gossip/link.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"

namespace quor::platform::gossip {

struct Config {
  // Receivers drop larger messages; senders refuse them.
  std::size_t max_message_size = 4096;
  // A join to a node with max_neighbours is still accepted, and one of its
  // neighbours is let go to make room: a newcomer is never left without one.
  std::size_t max_neighbours = 8;
  // Below this, a lost or refused neighbour is replaced by asking a member
  // from the passive view: those learnt from joins and peers' lists.
  std::size_t min_neighbours = 4;
  std::size_t max_passive = 32;
  // How long an announced message may take to arrive by push before it is
  // asked for from the neighbour that announced it. Counted from the
  // announcement's arrival, which the tick below delays by half of it on
  // average.
  std::chrono::milliseconds graft_timeout{110};
  // Announcements to a neighbour that takes several hashes in one frame wait
  // this long to share it: alone, one is mostly a frame's overhead. A longer
  // tick saves a little more and deepens the tree, as fewer grafts mend its
  // slow paths. Zero sends each at once.
  std::chrono::milliseconds announce_tick{25};
  // A neighbour through which the messages a pusher brings would have come
  // this many hops fewer on average, over the last hop_samples of them,
  // takes the pusher's place in the tree, which keeps the tree shallow. Fewer
  // samples move the tree for paths shorter only for some publishers, back
  // and forth between those on either side.
  int hop_margin = 1;
  int hop_samples = 16;
  // A pushing neighbour is asked to announce instead once it has sent this
  // many repeats with no message first between them. Messages in flight
  // together each meet themselves on another link of a loop, and a prune at
  // every repeat cut the loop at each of them: the tree split, and the
  // grafts that mended it made new loops. A link that still brings some
  // messages first is on the tree for their publishers; its repeats come
  // from a graft's loop, which the graft's own prune undoes.
  int repeats_to_prune = 5;
  // And a member moves its place at most this often: each move slows some
  // paths for a while, which costs repeats.
  std::chrono::milliseconds reshape_pause{1000};
  // A neighbour's link that has carried nothing for this long is probed, and
  // let go when the probe is not answered within as long again: a crashed
  // peer says nothing, and its connection would end only at its idle limit.
  std::chrono::milliseconds probe_after{2500};
  // Recent messages kept to answer those asks, and to send later ones as
  // their changes from: enough for every device's claim of the last 30 s in
  // a server of a few thousand.
  std::size_t max_kept = 4096;
  // Kept messages this recent are offered by hash to a neighbour that comes
  // up: long enough to span a partition the probes have let go of, and the
  // ten seconds it may take to ask its lost neighbours again.
  std::chrono::seconds offer_window{90};
  // Events a subscriber may fall behind by before it is told it lagged.
  std::size_t event_capacity = 1024;
  // Frames queued towards one peer before further ones are dropped.
  std::size_t link_queue = 1024;
  // How long a message's hash is remembered to recognise repeats.
  std::chrono::seconds seen_ttl{300};
  std::size_t max_seen = 65536;
};

struct Event {
  // A neighbour already up comes up again when it joins over a new link: it
  // may have missed what was sent meanwhile.
  enum class Kind { kReceived, kNeighborUp, kNeighborDown, kLagged };
  Kind kind = Kind::kReceived;
  NodeId peer{};   // the neighbour; for a message, the one that delivered it
  Bytes content;   // messages only
};

class Gossip;
struct LinkState;

// A topic's sending half; copies share the subscription.
class TopicSender {
 public:
  TopicSender() = default;
  // To every subscriber of the topic.
  runtime::Task<Status> broadcast(Bytes message) const;
  // As broadcast(), for callers that cannot wait: the message is queued to
  // the neighbours before this returns, without a task of its own.
  Status broadcast_now(Bytes message) const;
  // To direct neighbours only.
  runtime::Task<Status> broadcast_neighbors(Bytes message) const;
  // Asks these peers to become neighbours.
  runtime::Task<Status> join_peers(std::vector<NodeId> peers) const;
  // Leaves the topic; the event stream ends.
  void leave() const;
  const TopicId& topic() const { return topic_; }

 private:
  friend class Gossip;
  TopicSender(std::shared_ptr<Gossip> gossip, TopicId topic) : gossip_(std::move(gossip)), topic_(topic) {}
  std::shared_ptr<Gossip> gossip_;
  TopicId topic_{};
};

struct Subscription {
  TopicSender sender;
  runtime::Receiver<Event> events;
};

class Gossip : public std::enable_shared_from_this<Gossip> {
 public:
  // The protocol identifier connections of this protocol are accepted under.
  static constexpr std::string_view kAlpn = "quor/gossip/0";

  // Without a clock, waits are in real time.
  static std::shared_ptr<Gossip> start(runtime::Executor executor, NodeId self, std::shared_ptr<Dialer> dialer,
                                       Config config = {}, std::shared_ptr<Clock> clock = nullptr);
  ~Gossip();

  // Subscribes at once and contacts the bootstrap peers in the background;
  // does not wait for a first neighbour.
  Result<Subscription> subscribe(const TopicId& topic, std::vector<NodeId> bootstrap);
  // Serves a link a peer opened to us under kAlpn.
  void accept(std::unique_ptr<Link> link);
  // Closes every link and ends every subscription.
  void shutdown();

  const NodeId& self() const { return self_; }
  const Config& config() const { return config_; }

 private:
  friend class TopicSender;
  struct Impl;
  Gossip(runtime::Executor executor, NodeId self, std::shared_ptr<Dialer> dialer, Config config,
         std::shared_ptr<Clock> clock);

  Status publish(const TopicId& topic, Bytes message, bool neighbours_only);
  // Both answer the peers that must be dialled once the lock is let go;
  // drop_peer() needs the lock held. `link` is the serial of the link the
  // frame came over.
  std::vector<NodeId> handle(const NodeId& from, std::uint64_t link, Frame frame);
  std::vector<NodeId> drop_peer(const NodeId& peer);
  void drop_link(const NodeId& peer, const std::shared_ptr<LinkState>& state);
  // Watches a link for as long as it lives.
  void probe(const NodeId& peer, std::shared_ptr<LinkState> state);
  void join(const TopicId& topic, const std::vector<NodeId>& peers);
  // Asks the topic's suspects again now and then, from the first suspect
  // until none is left or the subscription ends.
  void ask_suspects(const TopicId& topic, std::weak_ptr<bool> alive);
  void dial(const std::vector<NodeId>& peers);
  // A neighbour has the message `name` names (its hash, or its short id);
  // it is asked for unless it arrives by push first. Needs the lock.
  // `hops` is the announcer's count, Frame::kUnknownHops when not known.
  void announced(const TopicId& topic, ByteView name, const NodeId& from, std::uint8_t hops);
  // Sends the topic's waiting announcements once the tick has passed.
  void announce_later(const TopicId& topic);
  // Asks the announcers of a message that has not arrived, one at a time.
  // `key` is the message's short id.
  void await_announced(const TopicId& topic, std::uint64_t key);
  void leave(const TopicId& topic);

  runtime::Executor executor_;
  NodeId self_;
  std::shared_ptr<Dialer> dialer_;
  Config config_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::platform::gossip
