/*
 * Forwards each call to the free function of the subsystem that does the work, adapting only
 * argument and result types. The class holds no state of its own, so one shared const object can
 * serve every caller.
 */
#include "src/p2p/neighbours.h"

#include "src/p2p/friends/friends.h"
#include "src/p2p/host/host.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"
#include "src/commands/voice/voice.h"

namespace quor::p2p {

Result<ImportedTicket> Neighbours::import_ticket(const P2pNode& node, std::string_view ticket) const {
  // A failed import returns its error here, before any ImportedTicket is built.
  auto imported = QUOR_TRY(invite::import_ticket(node, ticket));
  return ImportedTicket{std::move(imported.doc), std::move(imported.peers)};
}

Task<std::optional<core::schema::dto::FriendView>> Neighbours::read_friend(state::AppState& state,
                                                                           const state::FriendRecord& record) const {
  // Both references are used by the awaited task, so the caller keeps state and record alive until
  // it finishes.
  co_return co_await friends::read_friend(state, record);
}

bool Neighbours::join_presence(state::AppState& state, std::string_view ns,
                               const std::vector<core::crypto::PublicKey>& devices) const {
  // An ordinary function, not a task: the result is what join_soon reports at the call, with
  // nothing awaited.
  return presence::join_soon(state, ns, devices);
}

bool Neighbours::spawn_presence(platform::shell::Shell& app, const P2pNode& node, std::string_view ns,
                                std::vector<core::crypto::PublicKey> devices) const {
  return presence::spawn(app, node, ns, std::move(devices));
}

Task<void> Neighbours::leave_call(platform::shell::Shell& app, state::AppState& state) const {
  co_await commands::voice::leave_call(app, state);
}

Task<std::optional<core::host::HostBinding>> Neighbours::current_binding(state::AppState& state,
                                                                         const platform::docs::NamespaceId& ns) const {
  auto binding = co_await host::binding_in_force(state, ns);
  co_return binding;
}

Task<std::optional<platform::net::NodeAddr>> Neighbours::addr_of(const core::host::HostBinding& binding) const {
  auto addr = co_await host::addr_of(binding);
  co_return addr;
}

std::shared_ptr<const Neighbours> standard_neighbours() {
  // Built on the first call, which C++ makes thread-safe for a local static; later calls hand out
  // another reference to the same object.
  static const auto shared = std::make_shared<const Neighbours>();
  return shared;
}

}  // namespace quor::p2p
