// Later subsystems' services as the tests need them: a ticket is taken up
// with the document store, the friend is shown by account, presence and
// leaving a call are counted, and a server's host is whatever the test binds.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/public_key.h"
#include "platform/docs/docs.h"
#include "platform/docs/ticket.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::testing {

class RecordingNeighbours : public p2p::Neighbours {
 public:
  Result<ImportedTicket> import_ticket(const P2pNode& node, std::string_view text) const override {
    auto ticket = QUOR_TRY(platform::docs::DocTicket::parse(text));
    auto doc = QUOR_TRY(node.stores().first->import_capability(ticket.capability));
    return ImportedTicket{doc, ticket.nodes};
  }
  Task<std::optional<core::schema::dto::FriendView>> read_friend(state::AppState&,
                                                                 const state::FriendRecord& record) const override {
    // As the real reading answers for a friend whose card has not arrived:
    // the recorded name, so a card change never renames a friend to nothing.
    core::schema::dto::FriendView view;
    view.account_id = record.account;
    view.username = record.username;
    view.added_at = record.added_at;
    co_return view;
  }
  bool join_presence(state::AppState&, std::string_view, const std::vector<core::crypto::PublicKey>&) const override {
    ++joins;
    return join_takes;
  }
  bool spawn_presence(platform::shell::Shell&, const P2pNode&, std::string_view,
                      std::vector<core::crypto::PublicKey>) const override {
    ++spawns;
    return false;
  }
  Task<void> leave_call(platform::shell::Shell&, state::AppState&) const override {
    ++leaves;
    co_return;
  }
  Task<std::optional<core::host::HostBinding>> current_binding(state::AppState&,
                                                               const platform::docs::NamespaceId& ns) const override {
    std::lock_guard lock(mutex);
    for (const auto& [server, binding] : bindings)
      if (server == ns) co_return binding;
    co_return std::nullopt;
  }
  Task<std::optional<platform::net::NodeAddr>> addr_of(const core::host::HostBinding& binding) const override {
    std::lock_guard lock(mutex);
    for (const auto& addr : host_addrs)
      if (core::public_key_text(addr.node_id) == binding.node_id) co_return addr;
    co_return std::nullopt;
  }

  // Binds `server` to the host at `addr`.
  void bind(const platform::docs::NamespaceId& server, const platform::net::NodeAddr& addr) {
    std::lock_guard lock(mutex);
    core::host::HostBinding binding;
    binding.namespace_id = server.to_string();
    binding.node_id = core::public_key_text(addr.node_id);
    bindings.emplace_back(server, binding);
    host_addrs.push_back(addr);
  }

  mutable std::atomic<int> joins = 0, spawns = 0, leaves = 0;
  bool join_takes = false;
  mutable std::mutex mutex;
  std::vector<std::pair<platform::docs::NamespaceId, core::host::HostBinding>> bindings;
  std::vector<platform::net::NodeAddr> host_addrs;
};

}  // namespace quor::p2p::testing
