// How a direct voice connection comes about: dialled or accepted, one
// connection kept per pair of devices, each side's hello first on the
// control stream, then the connection adopted into the peer table, where a
// stranger who accepted has only the place admission.h allows.
#include <algorithm>
#include <utility>
#include <variant>

#include "core/public_key.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/timeout.h"
#include "src/audio/playback.h"
#include "src/log_repeats.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/voice/admission.h"
#include "src/p2p/voice/control.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/tasks.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

// An accepted connection's place among those setting up, held while it
// lives, whether adoption ends or is aborted.
class Arriving {
 public:
  Arriving(std::mutex& mutex, std::map<NodeId, std::size_t>& by_peer, std::size_t& total, const NodeId& peer)
      : mutex_(mutex), by_peer_(by_peer), total_(total), peer_(peer) {
    std::lock_guard lock(mutex_);
    std::size_t& mine = by_peer_[peer_];
    placed_ = total_ < kArrivingLimit && mine < kArrivingPerPeer;
    if (placed_) {
      ++mine;
      ++total_;
    } else if (mine == 0) {
      by_peer_.erase(peer_);
    }
  }
  ~Arriving() {
    if (!placed_) return;
    std::lock_guard lock(mutex_);
    --total_;
    if (auto it = by_peer_.find(peer_); it != by_peer_.end() && --it->second == 0) by_peer_.erase(it);
  }
  Arriving(const Arriving&) = delete;
  Arriving& operator=(const Arriving&) = delete;
  bool placed() const { return placed_; }

 private:
  std::mutex& mutex_;
  std::map<NodeId, std::size_t>& by_peer_;
  std::size_t& total_;
  const NodeId peer_;
  bool placed_ = false;
};

}  // namespace

Task<Status> Voice::accept(platform::net::Connection connection) {
  const NodeId remote = connection.remote_node_id();
  // A connection that has sent nothing holds a place only for the waits of
  // admission.h, and one device holds few of them.
  Arriving arriving(peers_mutex_, arriving_, arriving_total_, remote);
  if (!arriving.placed()) {
    connection.close(0, "busy");
    co_return ok();
  }
  auto adopted = co_await adopt(connection, false, std::nullopt);
  if (!adopted)
    logging::warn_from_peer(kLogTarget, "voice connection failed", core::public_key_text(remote),
                            {{"err", adopted.error().chain()}});
  co_return ok();
}

Task<void> Voice::shutdown() {
  std::vector<platform::net::Connection> open;
  {
    std::lock_guard lock(peers_mutex_);
    for (const auto& [id, peer] : peers_) open.push_back(peer->connection);
  }
  for (const auto& connection : open) connection.close(0, "left");
  co_return;
}

Task<Status> Voice::dial(NodeId peer, std::string ns) {
  if (control_queue(peer)) co_return ok();
  if (!endpoint_.valid()) co_return fail(Error("this device has no network").context("dialling peer for voice"));
  platform::net::NodeAddr addr;
  addr.node_id = peer;
  auto connected = co_await endpoint_.connect(addr, kVoiceAlpn);
  if (!connected) co_return fail(std::move(connected).error().context("dialling peer for voice"));
  platform::net::Connection connection = *std::move(connected);
  co_return co_await adopt(connection, true, std::move(ns));
}

Task<Status> Voice::adopt(platform::net::Connection connection, bool dialled, std::optional<std::string> ns) {
  const NodeId remote = connection.remote_node_id();
  // Our carrier reaches that device already.
  if (forwards_from(remote)) {
    connection.close(0, "carried");
    co_return ok();
  }
  // The connection the greater node id dialled is the one both sides keep.
  const bool ours_greater = self_ > remote;
  auto preferred = [&](bool by_us) { return by_us == ours_greater; };
  bool duplicate = false;
  {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(remote);
    duplicate = it != peers_.end() && preferred(it->second->dialled) && !preferred(dialled);
  }
  if (duplicate) {
    connection.close(0, "duplicate");
    co_return ok();
  }

  platform::net::SendStream send;
  platform::net::RecvStream recv;
  // The peer's first frame, read before it is taken in on the accepting
  // side: it names the server or call the peer comes for, and a peer that
  // does not show it is one of ours is taken in as a stranger.
  std::optional<Control> first;
  bool proven = dialled;
  if (dialled) {
    auto opened = co_await connection.open_bi();
    if (!opened) co_return fail(std::move(opened).error().context("opening control stream"));
    send = std::move(opened->first);
    recv = std::move(opened->second);
  } else {
    auto accepted = co_await platform::runtime::timeout(kControlStreamWait, connection.accept_bi());
    if (!accepted) {
      connection.close(0, "control stream ended");
      co_return fail(accepted.error().to_error().context("accepting control stream"));
    }
    if (!*accepted) co_return fail(std::move(*accepted).error().context("accepting control stream"));
    send = std::move((*accepted)->first);
    recv = std::move((*accepted)->second);
    const std::string remote_text = core::public_key_text(remote);
    auto read = co_await platform::runtime::timeout(kFirstFrameWait, read_control(recv, remote_text));
    if (!read || !*read) {
      connection.close(0, "control stream ended");
      co_return fail(Error(read ? "the stream ended" : platform::runtime::Elapsed::kMessage)
                         .context("waiting for the first control frame"));
    }
    first = std::move(**read);
    std::string claimed;
    std::visit(
        [&](const auto& f) {
          if constexpr (requires { f.muted; }) claimed = f.namespace_id;
        },
        *first);
    proven = co_await standing(*this, std::move(claimed), remote) == Standing::kMember;
  }

  // Only a peer we dialled for a namespace hears at once where we are in it.
  const CallState call = this->call();
  Hello hello{.namespace_id = ns.value_or(""),
              .channel_id = ns && call.namespace_id == ns ? call.channel_id : std::nullopt,
              .muted = call.muted,
              .device = device_tag(),
              .sending = Sending{camera_.load(), screen_.load()}};
  const Control ours = hello;
  auto written = co_await write_control(send, ours);
  if (!written) co_return fail(std::move(written).error());

  auto [control, control_queue] = platform::runtime::channel<Control>(kPeerQueue);
  auto [video, video_queue] = platform::runtime::channel<Chunk>(kPeerQueue);
  const auto our_control = control;
  std::optional<std::string> told;
  std::optional<platform::net::Connection> replaced;
  bool busy = false;
  bool stranger = false;
  {
    std::lock_guard lock(peers_mutex_);
    auto entry = std::make_unique<VoicePeer>();
    entry->connection = connection;
    entry->control = std::move(control);
    entry->video = std::move(video);
    entry->dialled = dialled;
    entry->told = ns;
    entry->proven = proven;
    auto it = peers_.find(remote);
    if (!proven && (it == peers_.end() || !it->second->proven)) {
      const auto strangers = std::count_if(peers_.begin(), peers_.end(),
                                           [&](const auto& p) { return !p.second->proven && p.first != remote; });
      busy = static_cast<std::size_t>(strangers) >= kStrangerLimit;
    }
    if (it != peers_.end() && !busy) {
      if (!(it->second->connection == connection)) {
        if (preferred(it->second->dialled) && !preferred(dialled)) {
          duplicate = true;
        } else {
          replaced = it->second->connection;
        }
      }
      // The peer stays listed where it was across the replacement.
      entry->state = it->second->state;
      entry->proven = entry->proven || it->second->proven;
      if (!entry->told) entry->told = it->second->told;
    }
    told = entry->told;
    stranger = !entry->proven;
    if (!duplicate && !busy) peers_[remote] = std::move(entry);
  }
  if (duplicate || busy) {
    connection.close(0, duplicate ? "duplicate" : "busy");
    co_return ok();
  }
  if (replaced) replaced->close(0, "superseded");
  // A peer told of our call on the connection this one replaced hears it
  // again here, as the hello said nothing of it.
  if (told && told != ns) {
    auto again = our_control;
    (void)again.try_send(state_frame(call, told, Sending{camera_.load(), screen_.load()}));
  }
  platform::runtime::Executor executor = co_await platform::runtime::current_executor();
  if (executor_) executor = *executor_;
  serve_connection(executor, shared_from_this(), connection, remote, std::move(send), std::move(recv),
                   std::move(control_queue), std::move(video_queue), std::move(first));
  if (stranger) platform::runtime::spawn(executor, end_stranger_stay(shared_from_this(), remote, connection));
  co_return ok();
}

std::optional<platform::runtime::Sender<Control>> Voice::control_queue(const NodeId& peer) const {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return it->second->control;
}

bool Voice::holds(const NodeId& peer, const platform::net::Connection& connection) const {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  return it != peers_.end() && it->second->connection == connection;
}

bool Voice::forget_connection(const NodeId& peer, const platform::net::Connection& connection) {
  {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end() || !(it->second->connection == connection)) return false;
    peers_.erase(it);
  }
  playback_->remove_peer(peer);
  emit_participants();
  return true;
}

void Voice::spawn_background(Task<void> task) const {
  if (executor_) platform::runtime::spawn(*executor_, std::move(task));
}

}  // namespace quor::p2p::voice
