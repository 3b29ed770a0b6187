// Before a peer's claim to sit in a channel is believed, the claiming device
// must speak for a member of that server as far as this device can tell. A
// claim not proven yet is held back and tried again for half a minute,
// while the peer's presence claim, which names its account, may arrive.
#include <chrono>
#include <utility>
#include <variant>

#include "core/public_key.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/authority.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/state.h"
#include "src/p2p/voice.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;

constexpr int kRetries = 10;
constexpr auto kRetryWait = 3s;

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

Task<void> retry_claim(std::shared_ptr<Voice> voice, NodeId peer, std::string ns, Control frame, std::uint64_t count) {
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    co_await platform::runtime::sleep(kRetryWait);
    // A newer frame from the peer has taken this one's place, or the peer
    // has gone.
    if (voice->frame_count(peer) != count) co_return;
    const bool believed = co_await in_server(*voice, ns, peer);
    if (believed) {
      voice->tell(peer, ns);
      voice->on_control(peer, std::move(frame));
      co_return;
    }
  }
}

}  // namespace

Task<bool> in_server(const Voice& voice, std::string ns_text, NodeId peer) {
  auto state = voice.app_state();
  if (!state) co_return true;
  const std::string device = core::public_key_text(peer);
  auto ns = platform::docs::NamespaceId::parse(ns_text);
  if (!ns) co_return true;
  // Without the list of servers a claim about one of them cannot be judged.
  auto records = state->server_records();
  if (!records) co_return false;
  const bool held = std::any_of(records->begin(), records->end(),
                                [&](const auto& record) { return record.namespace_id == ns_text; });
  if (!held) {
    // A direct call is between two accounts: only their devices sit in it.
    auto partner = dm::call_partner(*state, ns_text);
    if (!partner) co_return true;
    auto account = state->claimed_account(ns_text, device);
    co_return account && (*account == *partner || *account == state->account_id());
  }
  const bool member = co_await authority::is_member(*state, *ns, device);
  if (member) co_return true;
  auto account = state->claimed_account(ns_text, device);
  if (!account) co_return false;
  const std::string claimed = *account;
  co_return co_await authority::device_is_member(*state, *ns, claimed, device);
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
  const bool believed = co_await in_server(*this, *ns, peer);
  if (believed) {
    tell(peer, *ns);
    on_control(peer, std::move(frame));
    co_return;
  }
  logging::debug(kLogTarget, "a room claim from a device not in that server; held back",
                 {{"peer_id", core::public_key_text(peer)}, {"namespace", *ns}});
  on_control(peer, stripped(frame));
  // A peer without an entry has gone; its claim has nothing to wait for.
  if (count) spawn_background(retry_claim(shared_from_this(), peer, *ns, std::move(frame), *count));
}

}  // namespace quor::p2p::voice
