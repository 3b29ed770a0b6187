// Peers of documents already syncing, rounds with them tried again, and the
// report of a server's connected peers to the page.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "platform/docs/keys.h"
#include "platform/net/node_addr.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::sync {

// Adds the peers to the sync of the server document and of its conversation,
// when one is recorded, each in a task of its own.
void add_server_peers(const Context& ctx, const platform::docs::NamespaceId& ns,
                      const std::vector<platform::net::NodeAddr>& peers);
// Adds the peers to one document's sync in a task; nothing for no peers.
void spawn_add_peers(const Context& ctx, const platform::docs::NamespaceId& ns,
                     std::vector<platform::net::NodeAddr> peers);

// Failed rounds in a row per peer, owned by the document's task, which
// forgets a peer after a round with it succeeds.
using RoundAttempts = std::map<core::crypto::PublicKey, std::uint32_t>;
inline constexpr std::uint32_t kMaxRoundRetries = 3;

// Starts one more round with `peer` after a short random delay, unless it has
// left the document or was retried kMaxRoundRetries times in a row.
void retry_round_later(const Context& ctx, const platform::docs::NamespaceId& ns, const core::crypto::PublicKey& peer,
                       RoundAttempts& attempts);

// "peer-connectivity-changed" with the server's connected peers and those
// its host sees.
void emit_connectivity(const Context& ctx, std::string_view ns);

}  // namespace quor::p2p::sync
