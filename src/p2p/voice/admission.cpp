/*
 * Judges whether a connected device belongs in the server or call it names, and ends the stay of
 * one that never shows it. The verdict is only returned; what lasts is the proven flag on the
 * peer's entry, which vouch() sets and end_stranger_stay() reads after its wait.
 */
#include "src/p2p/voice/admission.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "core/public_key.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/peer.h"

namespace quor::p2p::voice {

Task<Standing> standing(const Voice& voice, std::string ns_text, NodeId peer) {
  // A service without the application takes every device at its word.
  auto state = voice.app_state();
  if (!state) co_return Standing::kMember;
  const std::string device = core::public_key_text(peer);
  auto ns = platform::docs::NamespaceId::parse(ns_text);
  if (!ns) co_return Standing::kUnjudged;
  // Without the list of servers a claim about one of them cannot be judged.
  auto records = state->server_records();
  if (!records) co_return Standing::kUnjudged;
  const bool held = std::any_of(records->begin(), records->end(),
                                [&](const auto& record) { return record.namespace_id == ns_text; });
  if (!held) {
    // A direct call is between two accounts: only their devices sit in it.
    auto partner = dm::call_partner(*state, ns_text);
    if (!partner) co_return Standing::kUnjudged;
    auto account = state->claimed_account(ns_text, device);
    // In a call between accounts A and B, a device claiming A or B is a member; one claiming C, or
    // nothing, is refused.
    const bool ours = account && (*account == *partner || *account == state->account_id());
    co_return ours ? Standing::kMember : Standing::kRefused;
  }
  const bool member = co_await authority::is_member(*state, *ns, device);
  if (member) co_return Standing::kMember;
  auto account = state->claimed_account(ns_text, device);
  if (!account) co_return Standing::kRefused;
  const std::string claimed = *account;
  // The claimed account alone proves nothing: the authority must accept this device for it.
  const bool speaks = co_await authority::device_is_member(*state, *ns, claimed, device);
  co_return speaks ? Standing::kMember : Standing::kRefused;
}

void vouch(Voice& voice, const NodeId& peer) {
  voice.with_peers([&](auto& peers) {
    if (auto it = peers.find(peer); it != peers.end()) it->second->proven = true;
  });
}

Task<void> end_stranger_stay(std::shared_ptr<Voice> voice, NodeId peer, platform::net::Connection connection) {
  co_await platform::runtime::sleep(kStrangerStay);
  const bool stranger = voice->with_peers([&](auto& peers) {
    auto it = peers.find(peer);
    // The entry may hold a newer connection by now. If one replaced this at 20 seconds, the check
    // at 35 leaves it alone.
    return it != peers.end() && it->second->connection == connection && !it->second->proven;
  });
  if (stranger) connection.close(0, "not a member");
}

}  // namespace quor::p2p::voice
