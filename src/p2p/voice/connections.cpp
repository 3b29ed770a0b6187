// How a direct voice connection comes about: dialled or accepted, one
// connection kept per pair of devices, each side's hello first on the
// control stream, then the connection adopted into the peer table.
#include <chrono>
#include <utility>

#include "core/public_key.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/timeout.h"
#include "src/audio/playback.h"
#include "src/logging.h"
#include "src/p2p/node.h"
#include "src/p2p/voice.h"
#include "src/p2p/voice/control.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/tasks.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;

// A peer that connects and never opens its control stream holds a task;
// strangers must not be able to hold many.
constexpr auto kControlStreamWait = 10s;
constexpr std::size_t kAwaitingLimit = 64;

// Counts an accepted connection as awaiting adoption while it lives.
class Awaiting {
 public:
  explicit Awaiting(std::atomic<std::size_t>& count) : count_(count), taken_(count_.fetch_add(1) < kAwaitingLimit) {}
  ~Awaiting() { count_.fetch_sub(1); }
  bool taken() const { return taken_; }

 private:
  std::atomic<std::size_t>& count_;
  const bool taken_;
};

}  // namespace

Task<Status> Voice::accept(platform::net::Connection connection) {
  Awaiting awaiting(awaiting_adoption_);
  if (!awaiting.taken()) {
    connection.close(0, "busy");
    co_return ok();
  }
  auto adopted = co_await adopt(connection, false, std::nullopt);
  if (!adopted) logging::warn(kLogTarget, "voice connection failed", {{"err", adopted.error().chain()}});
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
  }

  // Only a peer we dialled for a namespace hears at once where we are in it.
  const CallState call = this->call();
  Hello hello{.namespace_id = ns.value_or(""),
              .channel_id = ns && call.namespace_id == ns ? call.channel_id : std::nullopt,
              .muted = call.muted,
              .device = device_tag(),
              .sending = Sending{camera_.load(), screen_.load()}};
  const Control first = hello;
  auto written = co_await write_control(send, first);
  if (!written) co_return fail(std::move(written).error());

  auto [control, control_queue] = platform::runtime::channel<Control>(kPeerQueue);
  auto [video, video_queue] = platform::runtime::channel<Chunk>(kPeerQueue);
  const auto our_control = control;
  std::optional<std::string> told;
  std::optional<platform::net::Connection> replaced;
  {
    std::lock_guard lock(peers_mutex_);
    auto entry = std::make_unique<VoicePeer>();
    entry->connection = connection;
    entry->control = std::move(control);
    entry->video = std::move(video);
    entry->dialled = dialled;
    entry->told = ns;
    auto it = peers_.find(remote);
    if (it != peers_.end()) {
      if (!(it->second->connection == connection)) {
        if (preferred(it->second->dialled) && !preferred(dialled)) {
          duplicate = true;
        } else {
          replaced = it->second->connection;
        }
      }
      // The peer stays listed where it was across the replacement.
      entry->state = it->second->state;
      if (!entry->told) entry->told = it->second->told;
    }
    told = entry->told;
    if (!duplicate) peers_[remote] = std::move(entry);
  }
  if (duplicate) {
    connection.close(0, "duplicate");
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
                   std::move(control_queue), std::move(video_queue));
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
