// Peers of documents already syncing, and the report of a server's connected
// peers to the page.
#pragma once

#include <string_view>
#include <vector>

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

// "peer-connectivity-changed" with the server's connected peers and those
// its host sees.
void emit_connectivity(const Context& ctx, std::string_view ns);

}  // namespace quor::p2p::sync
