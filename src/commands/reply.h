// The JSON text of command replies: one writer per reply record, each value
// written compactly in one pass, keys in a fixed order, absent values as
// null. Records of other modules are written by their own descriptions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/member_status.h"
#include "core/schema_dto.h"
#include "formats/replies.h"

namespace quor::p2p::state {
struct Progress;
}

namespace quor::commands::reply {

// A home relay of the transport, in the health check and the graph.
struct RelayState {
  std::string url;
  bool connected = false;
  std::optional<std::string> last_error;
};

// health_check.
struct NodeStatus {
  std::string node_id;
  std::vector<std::string> bound_sockets;
  bool relay_connected = false;
  std::vector<RelayState> relays;
  std::vector<std::string> direct_addrs;
  std::vector<std::string> relay_urls;
  bool online = false;
  bool dialable = false;
  std::vector<formats::replies::ServerHealth> servers;
  formats::replies::SyncHostHealth sync_host;
  std::string relay_url;
};

// One peer of the connection graph.
struct PeerConnection {
  std::string node_id;
  formats::replies::ConnectionKind kind = formats::replies::ConnectionKind::kIdle;
  std::vector<std::string> direct_addrs;
  std::vector<std::string> relay_urls;
  std::vector<std::string> idle_addrs;
  std::vector<std::string> namespace_ids;
  bool in_voice = false;
};

// connection_graph.
struct ConnectionGraph {
  std::string node_id;
  std::vector<RelayState> relays;
  bool dialable = false;
  std::vector<PeerConnection> peers;
};

// get_identity.
struct Identity {
  std::string node_id;
  std::string account_id;
  std::string device_name;
  bool username_chosen = false;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::vector<std::string> devices;
};

// start_pairing.
struct PairingOffer {
  std::string ticket;
  bool online = false;
  std::uint64_t expires_at = 0;
};

// redeem_pairing.
struct RedeemedPairing {
  std::string account_id;
  std::uint64_t servers_adopted = 0;
  std::uint64_t friends_adopted = 0;
};

// create_invite.
struct CreatedInvite {
  std::string ticket;
  bool online = false;
  core::schema::dto::InviteView invite;
};

std::string node_status(const NodeStatus& value);
std::string connection_graph(const ConnectionGraph& value);
std::string identity(const Identity& value);
std::string pairing_offer(const PairingOffer& value);
std::string redeemed_pairing(const RedeemedPairing& value);
std::string pairing_progress(const p2p::state::Progress& value);
std::string created_invite(const CreatedInvite& value);
// get_status, set_status, set_idle: a bare string.
std::string member_status(core::schema::MemberStatus status);
// last_seen: account key to Unix milliseconds.
std::string last_seen(const std::unordered_map<std::string, std::uint64_t>& seen);
// get_peer_volumes: shortest round-trip form of each 32-bit volume; a value
// that is not finite is written null.
std::string peer_volumes(const std::map<std::string, float>& volumes);

}  // namespace quor::commands::reply
