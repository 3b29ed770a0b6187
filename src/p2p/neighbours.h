// Services that conversations and deliveries call in subsystems that land
// after them (invites, hosts, friend cards, presence, voice), each under its
// own name. The application's set does what exists of each today; tests put
// in a set that records the calls or stands in for a neighbour.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/host.h"
#include "core/result.h"
#include "core/schema_dto.h"
#include "platform/docs/docs.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p {
class P2pNode;
}
namespace quor::p2p::state {
class AppState;
struct FriendRecord;
}

namespace quor::p2p {

using platform::runtime::Task;

// A document taken up from its ticket, with the peers the ticket names.
struct ImportedTicket {
  platform::docs::Doc doc;
  std::vector<platform::net::NodeAddr> peers;
};

class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // p2p::invite::import_ticket: takes a document up from its ticket text.
  virtual Result<ImportedTicket> import_ticket(const P2pNode& node, std::string_view ticket) const;
  // p2p::friends::read_friend: the friend as the page shows it.
  virtual Task<std::optional<core::schema::dto::FriendView>> read_friend(state::AppState& state,
                                                                         const state::FriendRecord& record) const;
  // p2p::presence::join: hands devices to the namespace's presence topic;
  // false when it has none.
  virtual bool join_presence(state::AppState& state, std::string_view ns,
                             const std::vector<core::crypto::PublicKey>& devices) const;
  // p2p::presence::spawn: true when the presence task was started now.
  virtual bool spawn_presence(platform::shell::Shell& app, const P2pNode& node, std::string_view ns,
                              std::vector<core::crypto::PublicKey> devices) const;
  // commands::voice::leave_call: leaves the current call.
  virtual Task<void> leave_call(platform::shell::Shell& app, state::AppState& state) const;
  // p2p::host::current_binding: the server's verified binding in force.
  virtual Task<std::optional<core::host::HostBinding>> current_binding(state::AppState& state,
                                                                       const platform::docs::NamespaceId& ns) const;
  // p2p::host::addr_of: the host's endpoint address.
  virtual Task<std::optional<platform::net::NodeAddr>> addr_of(const core::host::HostBinding& binding) const;
};

// The application's own set.
std::shared_ptr<const Neighbours> standard_neighbours();

}  // namespace quor::p2p
