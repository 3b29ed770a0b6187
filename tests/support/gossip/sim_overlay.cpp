/*
 * Runs real engines over the simulated network and keeps score by watching every frame through the
 * network's two hooks. `add()` starts an engine, wires its links and subscribes it; `publish()`
 * files a message under the first 8 bytes of its hash before broadcasting it. The hooks work that
 * name out again from each frame, so sends, repeats, hops and arrival times land on the right
 * message. A node keeps its index for good, also after it leaves or crashes, and every per-node
 * vector is addressed by it.
 */
#include "tests/support/gossip/sim_overlay.h"

#include <algorithm>
#include <cstring>

#include "core/crypto.h"
#include "platform/gossip/detach.h"
#include "platform/gossip/wire.h"

namespace quor::testing::gossip {
namespace {

namespace g = platform::gossip;

// `hash` must hold at least 8 bytes; nothing is checked here, so callers test payload sizes first.
ShortName short_name(ByteView hash) {
  ShortName out;
  std::copy_n(hash.begin(), out.size(), out.begin());
  return out;
}

// The frame as an engine before hop counts has it: kSince without the
// newest kind read, and none of the kinds after kRecent nor numbered
// topics, which `unread` counts.
std::optional<Bytes> as_older(ByteView frame, std::uint64_t& unread) {
  auto decoded = g::decode_frame(frame, 1 << 16);
  // Frames that do not decode pass unchanged, so the engine under test still meets them.
  if (!decoded) return Bytes(frame.begin(), frame.end());
  // The comparison relies on the numeric order of the kinds: whatever is declared after kRecent
  // counts as newer.
  if (decoded->kind > g::Frame::Kind::kRecent || decoded->number) {
    ++unread;
    return std::nullopt;
  }
  // Only the leading varint of a kSince payload survives. If it cannot be read, 0 is sent in its
  // place.
  if (decoded->kind != g::Frame::Kind::kSince) return Bytes(frame.begin(), frame.end());
  auto member_for = g::wire::Reader(decoded->payload, "").varint();
  g::wire::Writer since;
  since.varint(member_for ? *member_for : 0);
  decoded->payload = since.take();
  return g::encode(*decoded);
}

// Makes a current engine look older to its peers by filtering both directions, so `unread` rises
// for frames withheld on sending as well as on receiving.
class OlderLink : public g::Link {
 public:
  OlderLink(std::unique_ptr<g::Link> inner, std::shared_ptr<std::uint64_t> unread)
      : inner_(std::move(inner)), unread_(std::move(unread)) {}
  const NodeId& peer() const override { return inner_->peer(); }
  platform::runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override {
    // A dropped frame must not surface as an end of stream, so the loop waits for the next one.
    // Errors and the real end go straight to the engine.
    for (;;) {
      auto frame = co_await inner_->recv(max_len);
      if (!frame || !*frame) co_return frame;
      if (auto older = as_older(**frame, *unread_)) co_return std::optional<Bytes>(std::move(*older));
    }
  }
  platform::runtime::Task<Status> send(ByteView frame) override {
    auto older = as_older(frame, *unread_);
    // A withheld frame reports success; an error would look to the engine like a failing link.
    if (!older) co_return ok();
    co_return co_await inner_->send(*older);
  }
  bool try_send(ByteView frame) override {
    auto older = as_older(frame, *unread_);
    return !older || inner_->try_send(*older);
  }
  platform::runtime::Task<void> finish() override { co_await inner_->finish(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<g::Link> inner_;
  std::shared_ptr<std::uint64_t> unread_;
};

// Covers the links an older node opens; those it accepts are wrapped in `SimOverlay::add()`.
class OlderDialer : public g::Dialer {
 public:
  OlderDialer(std::shared_ptr<g::Dialer> inner, std::shared_ptr<std::uint64_t> unread)
      : inner_(std::move(inner)), unread_(std::move(unread)) {}
  platform::runtime::Task<Result<std::unique_ptr<g::Link>>> dial(const NodeId& peer, std::string_view alpn) override {
    auto link = co_await inner_->dial(peer, alpn);
    if (!link) co_return link;
    co_return std::unique_ptr<g::Link>(std::make_unique<OlderLink>(std::move(*link), unread_));
  }

 private:
  std::shared_ptr<g::Dialer> inner_;
  std::shared_ptr<std::uint64_t> unread_;
};

}  // namespace

// Shared, because the event task started in `add()` holds the node too and updates `neighbours`
// while the network runs.
struct SimOverlay::Node {
  NodeId id{};
  std::shared_ptr<g::Gossip> engine;
  std::optional<g::TopicSender> sender;
  std::set<std::size_t> neighbours;
  bool online = true;
  Micros joined{0};
};

// The network has one slot for each hook, so a second overlay on the same network would replace
// this one's.
SimOverlay::SimOverlay(SimNetwork& net, OverlayOptions options) : net_(net), options_(std::move(options)) {
  topic_[0] = 7;
  // The number of the message a frame carries, whole or as changes.
  auto message_frame = [this](ByteView frame) -> std::optional<std::size_t> {
    auto decoded = g::decode_frame(frame, 1 << 16);
    if (!decoded) return std::nullopt;
    // The first 8 bytes of its hash, which name it in every form.
    std::optional<ShortName> name;
    if (decoded->kind == g::Frame::Kind::kMessage || decoded->kind == g::Frame::Kind::kHopMessage) {
      // Must hash topic then payload exactly as `publish()` does, or whole messages would no
      // longer be found in `numbers_`.
      name = short_name(core::blake3::Hasher().update(topic_).update(decoded->payload).finalize().view());
    } else if (decoded->kind == g::Frame::Kind::kDeltaMessage && decoded->payload.size() >= 64) {
      // The name is read from inside the payload: bytes 32 to 39 here, bytes 8 to 15 for
      // kShortDelta. The size checks keep both reads in range.
      name = short_name(ByteView(decoded->payload).subspan(32));
    } else if (decoded->kind == g::Frame::Kind::kShortDelta && decoded->payload.size() >= 16) {
      name = short_name(ByteView(decoded->payload).subspan(8));
    }
    if (!name) return std::nullopt;
    auto it = numbers_.find(*name);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  };
  net_.on_send = [this, message_frame](const NodeId& from, const NodeId&, ByteView frame) {
    if (!frame.empty()) {
      // The mask works as kKinds is a power of two: a first byte of 37 gives 37 & 31 = 5, which
      // also keeps the index below 32.
      const std::size_t kind = frame[0] & (kKinds - 1);
      ++frames_by_kind_[kind];
      bytes_by_kind_[kind] += frame.size() + 4;
    }
    // A sender not yet in `index_` still counts by kind, but no node is charged for it.
    if (auto it = index_.find(from); it != index_.end()) bytes_sent_[it->second] += frame.size() + 4;
    if (auto m = message_frame(frame); m && *m < messages_.size()) ++messages_[*m].frames;
  };
  net_.on_deliver = [this, message_frame](const NodeId& from, const NodeId& to, ByteView frame) {
    auto m = message_frame(frame);
    if (!m || *m >= messages_.size()) return;
    Message& msg = messages_[*m];
    std::size_t a = index_.at(from), b = index_.at(to);
    // The origin has 0 hops from the start, so a copy that comes back to it is a repeat too.
    if (msg.hops[b] >= 0) repeat_bytes_ += frame.size() + 4;
    // The first arrival fixes hops and time. A sender with no recorded receipt gives no hop count
    // to build on, so its frame is passed over.
    if (msg.hops[b] >= 0 || msg.hops[a] < 0) return;
    msg.hops[b] = msg.hops[a] + 1;
    // A duration, not a clock reading: sent at 2,000,000 and delivered at 2,030,000 gives 30,000.
    msg.arrived[b] = net_.now() - msg.sent;
  };
}

// The event tasks and hooks point to this object. Engines are shut down first and get one
// simulated second to wind up while it still exists; only then are the hooks cleared. The network
// must outlive the overlay.
SimOverlay::~SimOverlay() {
  for (auto& node : nodes_) {
    if (node->engine) node->engine->shutdown();
  }
  net_.run_for(Micros(1'000'000));
  net_.on_send = nullptr;
  net_.on_deliver = nullptr;
}

std::size_t SimOverlay::add() {
  auto node = std::make_shared<Node>();
  std::size_t index = nodes_.size();
  // Ids and the bootstrap shuffle draw from the network's generator, so a run repeats from its
  // seed; an extra draw anywhere shifts all later ones.
  for (std::size_t i = 0; i < 32; ++i) node->id[i] = static_cast<std::uint8_t>(net_.rng()());
  node->joined = net_.now();
  // The accept callback is needed before the engine exists, so it looks through this holder,
  // filled once the engine has started. The pointer is weak so that the callback does not keep the
  // engine alive.
  auto holder = std::make_shared<std::weak_ptr<g::Gossip>>();
  const bool older = options_.older && options_.older(index);
  auto dialer = net_.add_node(node->id, [holder, older, unread = unread_by_older_](std::unique_ptr<g::Link> link) {
    if (older) link = std::make_unique<OlderLink>(std::move(link), unread);
    if (auto engine = holder->lock()) engine->accept(std::move(link));
  });
  if (older) dialer = std::make_shared<OlderDialer>(std::move(dialer), unread_by_older_);
  node->engine = g::Gossip::start(net_.executor(), node->id, dialer, options_.config, net_.clock());
  *holder = node->engine;

  // Taken before the newcomer enters `nodes_`, so it cannot pick itself. The first node gets an
  // empty list, and with 2 online and `bootstrap` 3 both are used.
  std::vector<std::size_t> online = online_nodes();
  std::vector<NodeId> bootstrap;
  std::shuffle(online.begin(), online.end(), net_.rng());
  for (std::size_t i = 0; i < online.size() && bootstrap.size() < options_.bootstrap; ++i) {
    bootstrap.push_back(nodes_[online[i]]->id);
  }
  index_[node->id] = index;
  nodes_.push_back(node);
  bytes_sent_.push_back(0);
  // Earlier messages get a slot for the newcomer, since `on_deliver` indexes `hops` by node
  // without a check.
  for (Message& m : messages_) {
    m.hops.push_back(-1);
    m.arrived.push_back(Micros(0));
  }
  auto sub = node->engine->subscribe(topic_, bootstrap);
  // The node stays listed and online without a sender; publishing from it records a message that
  // is never broadcast.
  if (!sub) return index;
  node->sender = sub->sender;
  // Runs until the event stream ends. It owns the node but only borrows the overlay.
  g::detach(net_.executor(), [this, node, events = std::move(sub->events)]() mutable -> platform::runtime::Task<void> {
    while (auto event = co_await events.recv()) {
      auto it = index_.find(event->peer);
      if (it == index_.end()) continue;
      if (event->kind == g::Event::Kind::kNeighborUp) node->neighbours.insert(it->second);
      if (event->kind == g::Event::Kind::kNeighborDown) node->neighbours.erase(it->second);
    }
  });
  return index;
}

void SimOverlay::leave(std::size_t node) {
  Node& n = *nodes_[node];
  if (!n.online) return;
  n.online = false;
  n.neighbours.clear();
  // The goodbye has to go out before the engine shuts down. Peers keep this node in their own sets
  // until their engines report it gone.
  if (n.sender) n.sender->leave();
  n.sender.reset();
  n.engine->shutdown();
}

void SimOverlay::crash(std::size_t node) {
  Node& n = *nodes_[node];
  if (!n.online) return;
  n.online = false;
  n.neighbours.clear();
  // The network cuts the node off first, so nothing the engine does while shutting down can reach
  // a peer.
  net_.crash(n.id);
  n.sender.reset();
  n.engine->shutdown();
}

std::size_t SimOverlay::publish(std::size_t node, std::size_t size) {
  Bytes payload(std::max<std::size_t>(size, 8), 0);
  std::uint64_t n = messages_.size();
  // The message number makes each payload, and so each hash, different. A size of 3 grows to 8
  // bytes to hold it.
  std::memcpy(payload.data(), &n, sizeof n);
  return publish(node, std::move(payload));
}

std::size_t SimOverlay::publish(std::size_t node, Bytes payload) {
  std::size_t number = messages_.size();
  // Entered before the broadcast, so that a frame sent during that call already finds its message.
  // Repeated content would take over the earlier message's entry.
  numbers_[short_name(core::blake3::Hasher().update(topic_).update(payload).finalize().view())] = number;
  Message m;
  m.origin = node;
  m.sent = net_.now();
  m.hops.assign(nodes_.size(), -1);
  m.arrived.assign(nodes_.size(), Micros(0));
  m.hops[node] = 0;
  messages_.push_back(std::move(m));
  if (nodes_[node]->sender) (void)nodes_[node]->sender->broadcast_now(std::move(payload));
  return number;
}

bool SimOverlay::online(std::size_t node) const { return nodes_[node]->online; }
Micros SimOverlay::joined_at(std::size_t node) const { return nodes_[node]->joined; }
// A reference to the live set: it changes as the network runs, so copy it before running further.
const std::set<std::size_t>& SimOverlay::neighbours(std::size_t node) const { return nodes_[node]->neighbours; }

std::vector<std::size_t> SimOverlay::online_nodes() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i]->online) out.push_back(i);
  }
  return out;
}

std::set<NodeId> SimOverlay::ids(const std::vector<std::size_t>& nodes) const {
  std::set<NodeId> out;
  for (std::size_t i : nodes) out.insert(nodes_[i]->id);
  return out;
}

// Counts by depth-first search. With 0 and 1 linked and 2 alone the result is 2; with nobody
// online it is 0.
std::size_t SimOverlay::pieces() const {
  // A link counts when either end reports it, as frames flow on it.
  std::vector<std::vector<std::size_t>> edges(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i]->online) continue;
    for (std::size_t j : nodes_[i]->neighbours) {
      if (!nodes_[j]->online) continue;
      edges[i].push_back(j);
      edges[j].push_back(i);
    }
  }
  std::vector<bool> seen(nodes_.size(), false);
  std::size_t pieces = 0;
  for (std::size_t start : online_nodes()) {
    if (seen[start]) continue;
    ++pieces;
    std::vector<std::size_t> stack{start};
    // Marked when pushed, not when popped, so a node enters the stack once even if both ends
    // reported the link.
    seen[start] = true;
    while (!stack.empty()) {
      std::size_t at = stack.back();
      stack.pop_back();
      for (std::size_t next : edges[at]) {
        if (!seen[next]) {
          seen[next] = true;
          stack.push_back(next);
        }
      }
    }
  }
  return pieces;
}

std::size_t SimOverlay::dead_neighbours() const {
  std::size_t dead = 0;
  for (std::size_t i : online_nodes()) {
    // Counts pairs, not nodes: one crashed node still listed by three others adds 3.
    for (std::size_t j : nodes_[i]->neighbours) dead += !nodes_[j]->online;
  }
  return dead;
}

double SimOverlay::delivery(std::size_t m, const std::vector<std::size_t>& members) const {
  const Message& msg = messages_[m];
  std::size_t want = 0, got = 0;
  for (std::size_t i : members) {
    if (i == msg.origin) continue;
    ++want;
    if (msg.hops[i] >= 0) ++got;
  }
  // With no member besides the origin there is nothing to miss, hence 1.0. Four members including
  // the origin, two of them reached, give 2/3.
  return want == 0 ? 1.0 : static_cast<double>(got) / want;
}

}  // namespace quor::testing::gossip
