// Before a peer's claim to sit in a channel is believed, the claiming device
// must speak for a member of that server as far as this device can tell. A
// claim not proven yet is held back and tried again for half a minute,
// while the peer's presence claim, which names its account, may arrive.
// Held-back claims are kept one per peer and room, the newest frame in its
// place, so a flood of claims holds a few frames and a few tasks, not one
// of each per frame.
#include <chrono>
#include <numeric>
#include <utility>
#include <variant>

#include "core/public_key.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/voice/admission.h"
#include "src/p2p/voice/peer.h"
#include "src/p2p/voice/voice.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;

constexpr int kRetries = 10;
constexpr auto kRetryWait = 3s;
// Rooms one peer may have claims held back in, and claims held in all: a
// frame is at most 64 KiB, so they hold at most 16 MiB.
constexpr std::size_t kHeldPerPeer = 4;
constexpr std::size_t kHeldTotal = 256;

using Peers = std::map<NodeId, std::unique_ptr<Voice::VoicePeer>>;

// The namespace of a room claim; none for frames that claim no channel.
std::optional<std::string> claimed_namespace(const Control& frame) {
  if (auto* hello = std::get_if<Hello>(&frame); hello && hello->channel_id) return hello->namespace_id;
  if (auto* state = std::get_if<State>(&frame); state && state->channel_id) return state->namespace_id;
  return std::nullopt;
}

Control stripped(Control frame) {
  std::visit(
      [](auto& f) {
        if constexpr (requires { f.channel_id.reset(); }) f.channel_id.reset();
      },
      frame);
  return frame;
}

enum class Hold { kStarted, kReplaced, kNoRoom };

// Puts the claim in its peer's place for the room; a task is started only
// for a place that was empty.
Hold hold(Voice& voice, const NodeId& peer, const std::string& ns, Control frame, std::uint64_t count) {
  return voice.with_peers([&](Peers& peers) {
    auto it = peers.find(peer);
    if (it == peers.end()) return Hold::kNoRoom;
    auto& held = it->second->held;
    if (auto place = held.find(ns); place != held.end()) {
      place->second = HeldClaim{std::move(frame), count};
      return Hold::kReplaced;
    }
    const std::size_t total = std::accumulate(peers.begin(), peers.end(), std::size_t{0},
                                              [](std::size_t n, const auto& p) { return n + p.second->held.size(); });
    if (held.size() >= kHeldPerPeer || total >= kHeldTotal) return Hold::kNoRoom;
    held.emplace(ns, HeldClaim{std::move(frame), count});
    return Hold::kStarted;
  });
}

// A copy of the claim held for the room, while it is still the peer's
// newest frame; otherwise its place is emptied and none answered.
std::optional<HeldClaim> held_claim(Voice& voice, const NodeId& peer, const std::string& ns) {
  return voice.with_peers([&](Peers& peers) -> std::optional<HeldClaim> {
    auto it = peers.find(peer);
    if (it == peers.end()) return std::nullopt;
    auto& held = it->second->held;
    auto place = held.find(ns);
    if (place == held.end()) return std::nullopt;
    if (place->second.count != it->second->frames) {
      held.erase(place);
      return std::nullopt;
    }
    return place->second;
  });
}

enum class Settled { kNewest, kSuperseded, kNewerClaim };

// Ends the check of the claim counted `count`: its place is emptied unless
// a newer claim for the room took it, which the same task then checks.
Settled settle(Voice& voice, const NodeId& peer, const std::string& ns, std::uint64_t count) {
  return voice.with_peers([&](Peers& peers) {
    auto it = peers.find(peer);
    if (it == peers.end()) return Settled::kSuperseded;
    auto& held = it->second->held;
    auto place = held.find(ns);
    if (place == held.end()) return Settled::kSuperseded;
    if (place->second.count != count) return Settled::kNewerClaim;
    held.erase(place);
    return count == it->second->frames ? Settled::kNewest : Settled::kSuperseded;
  });
}

// Checks the room's held claim every 3 s, ten times; a newer claim for the
// room takes the place and starts its ten checks again.
Task<void> retry_claim(std::shared_ptr<Voice> voice, NodeId peer, std::string ns) {
  std::uint64_t judged = 0;
  int attempts = 0;
  for (;;) {
    co_await platform::runtime::sleep(kRetryWait);
    // A newer frame from the peer has taken this one's place, or the peer
    // has gone.
    auto claim = held_claim(*voice, peer, ns);
    if (!claim) co_return;
    if (claim->count != judged) {
      judged = claim->count;
      attempts = 0;
    }
    const Standing judgement = co_await standing(*voice, ns, peer);
    if (judgement == Standing::kRefused && ++attempts < kRetries) continue;
    const Settled settled = settle(*voice, peer, ns, claim->count);
    if (settled == Settled::kNewerClaim) continue;
    if (settled == Settled::kNewest && judgement != Standing::kRefused) {
      if (judgement == Standing::kMember) vouch(*voice, peer);
      voice->tell(peer, ns);
      voice->on_control(peer, std::move(claim->frame));
    }
    co_return;
  }
}

}  // namespace

Task<bool> in_server(const Voice& voice, std::string ns, NodeId peer) {
  co_return co_await standing(voice, std::move(ns), peer) != Standing::kRefused;
}

std::optional<std::uint64_t> Voice::count_frame(const NodeId& peer) {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return ++it->second->frames;
}

std::optional<std::uint64_t> Voice::frame_count(const NodeId& peer) const {
  std::lock_guard lock(peers_mutex_);
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return it->second->frames;
}

void Voice::tell(const NodeId& peer, const std::string& ns) {
  const CallState call = this->call();
  platform::net::Connection connection;
  platform::runtime::Sender<Control> control;
  {
    std::lock_guard lock(peers_mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end() || it->second->told == ns) return;
    it->second->told = ns;
    if (call.namespace_id != ns) return;
    connection = it->second->connection;
    control = it->second->control;
  }
  // The peer heard the form of a device in no call so far: now where we are.
  if (control.try_send(state_frame(call, ns, Sending{camera_.load(), screen_.load()}))) {
    logging::debug(kLogTarget, "a state frame could not be queued; closing the connection", {{"err", "the queue is full"}});
    connection.close(0, "control backed up");
  }
}

Task<void> Voice::vet(NodeId peer, Control frame) {
  const auto count = count_frame(peer);
  const auto ns = claimed_namespace(frame);
  if (!ns) {
    on_control(peer, std::move(frame));
    co_return;
  }
  const Standing judgement = co_await standing(*this, *ns, peer);
  if (judgement != Standing::kRefused) {
    if (judgement == Standing::kMember) vouch(*this, peer);
    tell(peer, *ns);
    on_control(peer, std::move(frame));
    co_return;
  }
  logging::debug(kLogTarget, "a room claim from a device not in that server; held back",
                 {{"peer_id", core::public_key_text(peer)}, {"namespace", *ns}});
  on_control(peer, stripped(frame));
  // A peer without an entry has gone; its claim has nothing to wait for.
  if (count && hold(*this, peer, *ns, std::move(frame), *count) == Hold::kStarted)
    spawn_background(retry_claim(shared_from_this(), peer, *ns));
}

}  // namespace quor::p2p::voice
