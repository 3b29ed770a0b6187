// This device's face in its servers and what an account switch does to them:
// the member entry it writes from the profile and status, and the steps that
// hand owned servers to a new account or leave everything behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/p2p/state/records.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::profile {

using platform::runtime::Task;

// A server that moves with this device to another account.
struct ServerToMove {
  std::string namespace_id;
  core::schema::ServerMeta meta;
};

// Writes this device's member entry (profile, effective status, voice
// channel, certificate) into each listed server, in order, keeping the role
// and join time its previous entry had. Never fails: a server that cannot be
// written is logged and skipped, one not held here skipped silently.
Task<void> write_to(state::AppState& state, std::vector<std::string> servers);

// After the profile changed: the member entry in every server of
// servers.json, then the card. Never fails.
Task<void> propagate_profile(state::AppState& state);

// After the status or the call changed: announces this device in every
// server, and once more in `server` (the call's), whose member entry it
// writes; then the card. Never fails.
Task<void> propagate_status(state::AppState& state, std::optional<std::string> server = std::nullopt);

// The servers that move with this device when `account` is replaced: those
// `account` owns with no other device of its own present, and those that
// name no owning account and this device as founder.
Task<std::vector<ServerToMove>> servers_to_move(state::AppState& state, const std::string& account);

// Deletes this device's member entries under `account` and under its own id.
Task<Status> withdraw_old_member_entries(state::AppState& state, std::string_view namespace_id,
                                         const std::string& account);

// Handovers to `new_account` of the servers that move and name an owning
// account, signed by the key still in force.
Task<std::vector<core::schema::Handover>> sign_handovers(state::AppState& state, const std::string& new_account);

// What the key in force names of the account being left: read before the
// switch, so that leaving it needs no old key afterwards.
struct OldAccount {
  struct Friend {
    state::FriendRecord record;
    std::string own_half;  // our half of the conversation, under the old key
  };
  std::string account;
  std::vector<std::string> servers;  // namespace ids of servers.json, file order
  std::vector<Friend> friends;       // friends.json order
  std::string card;                  // the old account's card document
};
OldAccount read_old_account(state::AppState& state);

// Leaves every server of `old` and forgets every friend ("friend-removed"
// for each one forgotten). Failures are logged and passed over.
Task<void> abandon_account(platform::shell::Shell& app, state::AppState& state, const OldAccount& old);

// After the switch: writes the handovers and the new owner into the servers
// that move, withdraws the old member entries everywhere and writes the new
// ones. Failures are logged and passed over.
Task<void> migrate_account(state::AppState& state, const std::string& old_account,
                           const std::vector<core::schema::Handover>& handovers);
Task<void> hand_over_owned_servers(state::AppState& state, const std::string& old_account,
                                   const std::vector<core::schema::Handover>& handovers);

}  // namespace quor::p2p::profile
