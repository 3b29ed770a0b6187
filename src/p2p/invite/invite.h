// Server documents handed over as tickets, and the invite records and uses
// written into them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/schema.h"
#include "platform/docs/docs.h"
#include "platform/net/node_addr.h"

namespace quor::p2p {
class P2pNode;
}

namespace quor::p2p::invite {

using platform::docs::NamespaceId;

// The write ticket of a server held here, naming this node's relay and
// direct addresses. "server not found" when it is not held.
Result<std::string> server_ticket(const P2pNode& node, const NamespaceId& ns);
// The same for many servers, reading the store once for all of them; one
// not held answers "document not held".
std::vector<Result<std::string>> server_tickets(const P2pNode& node, std::span<const NamespaceId> ids);

struct Imported {
  platform::docs::Doc doc;
  std::vector<platform::net::NodeAddr> peers;  // to start syncing with
};
// Takes a document up from its ticket; "invalid invite ticket" for a text
// that is not one.
Result<Imported> import_ticket(const P2pNode& node, std::string_view ticket);

// The document a ticket names, without taking it up; "invalid ticket".
Result<NamespaceId> namespace_of(std::string_view ticket);

// Stores a signed invite record under "invite/{id}" as this device's entry,
// replacing this device's earlier copy. "server not found", "writing invite".
Status write_invite(const P2pNode& node, const NamespaceId& ns, const core::schema::InviteRecord& invite);

// Records that `account` joined through the invite from `device`, now.
// "server not found", "recording invite use".
Status record_use(const P2pNode& node, const NamespaceId& ns, std::string_view invite, std::string_view account,
                  std::string_view device);

}  // namespace quor::p2p::invite
