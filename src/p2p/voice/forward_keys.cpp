// Sending keys through the carrier: ours goes to each participant sealed
// under a key only our two accounts can derive, theirs come back the same
// way, and only devices the server's records make members take part.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "core/public_key.h"
#include "core/standard.h"
#include "platform/docs/docs.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/standard/seal.h"
#include "src/standard/standard.h"

namespace quor::p2p::voice {
namespace {

using forward::Forward;

constexpr std::size_t kKeysKept = 2;

// The key our account and `account` share for call keys; none when the
// account text is no account key.
std::optional<core::crypto::AeadKey> pair_key_with(const state::AppState& state, const std::string& account) {
  auto parsed = core::parse_public_key(account);
  if (!parsed) return std::nullopt;
  auto conversation = state.conversation_key(*parsed);
  if (!conversation) return std::nullopt;
  return core::callseal::pair_key(*conversation);
}

// Whether the cached member list of a Standard server has `account` with
// `device` among its devices.
bool listed_in_cache(const state::AppState& state, const core::standard::ServerId& server, const std::string& device,
                     const std::string& account) {
  for (const auto& member : state.standard().cache().members(server))
    if (member.account == account && std::ranges::find(member.devices, device) != member.devices.end()) return true;
  return false;
}

Task<void> give_call_keys(std::shared_ptr<state::AppState> state, std::shared_ptr<Voice> voice,
                          std::vector<std::pair<NodeId, std::string>> due) {
  const std::string self = core::public_key_text(voice->node_id());
  for (auto& [device, account] : due) {
    const auto channel = voice->carried_channel();
    if (!channel) co_return;
    const std::string device_text = core::public_key_text(device);
    const bool member = co_await forward::is_call_member(*state, channel->first, device_text, account);
    if (!member) {
      logging::debug(kLogTarget, "not giving the call's key to a device that is not a member here",
                     {{"device", device_text}});
      continue;
    }
    const auto pair = pair_key_with(*state, account);
    if (!pair) continue;
    const core::callseal::Binding binding{channel->first, channel->second, self, device_text};
    const bool carried = voice->with_carried([&](Forward* call) {
      if (!call) return false;
      if (call->keys_given.contains(device) || !call->participants.contains(device)) return true;
      // The key sealed is the one in force now, renewed or not meanwhile.
      const Bytes sealed = core::callseal::seal_key(*pair, binding, call->key);
      if (!call->frames.try_send(core::standard::up::Key{device_text, core::hex_encode(sealed)}))
        call->keys_given.insert(device);
      return true;
    });
    if (!carried) co_return;
  }
}

Task<void> take_key(std::shared_ptr<state::AppState> state, std::shared_ptr<Voice> voice, std::string from,
                    NodeId sender, Bytes sealed) {
  const auto channel = voice->carried_channel();
  if (!channel) co_return;
  const auto account = voice->with_carried([&](Forward* call) -> std::optional<std::string> {
    if (!call) return std::nullopt;
    auto it = call->accounts.find(sender);
    if (it == call->accounts.end()) return std::nullopt;
    return it->second;
  });
  // The carrier has not said whose device it is.
  if (!account) co_return;
  const bool member = co_await forward::is_call_member(*state, channel->first, from, *account);
  if (!member) {
    logging::debug(kLogTarget, "a call key from a device that is not a member here, ignored", {{"device", from}});
    co_return;
  }
  const auto pair = pair_key_with(*state, *account);
  if (!pair) co_return;
  const std::string self = core::public_key_text(voice->node_id());
  const core::callseal::Binding binding{channel->first, channel->second, from, self};
  auto key = core::callseal::open_key(*pair, binding, sealed);
  if (!key) {
    logging::debug(kLogTarget, "a call key that does not open, ignored", {{"device", from}});
    co_return;
  }
  voice->with_carried([&](Forward* call) {
    if (!call) return;
    auto& keys = call->keys_received[sender];
    keys.push_back(*key);
    if (keys.size() > kKeysKept) keys.erase(keys.begin());
  });
}

}  // namespace

void Voice::give_keys() {
  auto state = app_state();
  if (!state) return;
  auto due = with_carried([&](Forward* call) {
    std::vector<std::pair<NodeId, std::string>> out;
    if (!call) return out;
    for (const auto& [device, peer] : call->participants) {
      if (call->keys_given.contains(device)) continue;
      auto account = call->accounts.find(device);
      if (account != call->accounts.end()) out.emplace_back(device, account->second);
    }
    return out;
  });
  if (due.empty()) return;
  spawn_background(give_call_keys(std::move(state), shared_from_this(), std::move(due)));
}

namespace forward {

void take_call_key(std::shared_ptr<Voice> voice, const core::standard::down::Key& frame) {
  auto state = voice->app_state();
  if (!state) return;
  auto sender = core::parse_public_key(frame.from);
  if (!sender) return;
  auto sealed = core::hex_decode(frame.sealed);
  if (!sealed) return;
  auto& background = *voice;
  background.spawn_background(take_key(std::move(state), std::move(voice), frame.from, *sender, *std::move(sealed)));
}

Task<bool> is_call_member(state::AppState& state, std::string ns_text, std::string device, std::string account) {
  if (core::standard::ServerId::is_standard(ns_text)) {
    auto server = core::standard::ServerId::from_str(ns_text);
    if (!server) co_return false;
    if (listed_in_cache(state, *server, device, account)) co_return true;
    // A member who joined since the list was cached: the instance is asked
    // once, and its list replaces the cached one.
    auto record = state.standard().registry().server(*server);
    if (!record) co_return false;
    standard::ServerRecord known = *std::move(record);
    auto fetched = co_await standard::seal::load_members(state, std::move(known));
    co_return fetched && listed_in_cache(state, *server, device, account);
  }
  auto ns = platform::docs::NamespaceId::parse(ns_text);
  if (!ns) co_return false;
  const auto devices = co_await authority::member_devices(state, *ns);
  auto listed = devices.find(device);
  if (listed == devices.end() || listed->second != account) co_return false;
  co_return co_await authority::is_member(state, *ns, device);
}

}  // namespace forward
}  // namespace quor::p2p::voice
