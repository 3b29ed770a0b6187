// Keeping up with a server's VPS host on every member's device: the binding
// in force read from the server document, taking it up, checking in (sync
// and presence peer, who is here, its relay), the devices it reaches and a
// connection through which it carries a call. None of these fails: what
// goes wrong is logged or read as "no host".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "platform/docs/keys.h"
#include "platform/net/connection.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"
#include "src/p2p/host/host.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::host {

using platform::docs::NamespaceId;

// The server's binding as this device can tell: `known` is false while the
// server's metadata has not arrived (or cannot be read).
struct CurrentBinding {
  bool known = false;
  std::optional<core::host::HostBinding> binding;  // in force; none when unbound or never bound
};

// Among the "server/host" entries that verify for the server and the
// accounts that have owned it, the newest, while it has not ended.
Task<CurrentBinding> current_binding(state::AppState& state, const NamespaceId& ns);
// The same, with "not known yet" read as none.
Task<std::optional<core::host::HostBinding>> binding_in_force(state::AppState& state, const NamespaceId& ns);

// Records the binding in force as the server's host; true when the record
// changed. A new host is checked in with at once; no host drops its relay.
Task<bool> adopt(const sync::Context& ctx, const NamespaceId& ns);
// Makes the host a sync and presence peer, then asks who is here and for
// its relay.
Task<void> check_in(const sync::Context& ctx, const NamespaceId& ns, const core::host::HostBinding& binding);
// Takes over the fresh presence claims of the server's members the host
// reports, and their last-seen times; "presence-changed" when any was new.
Task<void> catch_up(const sync::Context& ctx, std::string_view ns, const platform::net::NodeAddr& host);
// Uses the relay the host offers while it holds the server, pinned when it
// names the relay's certificate; otherwise drops the server's host relay.
// An unanswered question leaves the relay as it was.
Task<void> use_relay(state::AppState& state, std::string_view ns, const platform::net::NodeAddr& host);

// The devices of the server the recorded host reaches, this one left out;
// none without a host or a "held" status.
Task<std::optional<std::vector<std::string>>> reached_devices(state::AppState& state, const NamespaceId& ns);

// A connection to the host on which it carries a call, with its node id.
struct CallLine {
  platform::net::Connection connection;
  platform::net::NodeId host;
};
// None when the server has no host in force or the host does not take the
// call within `limits.room_forward`: the call then goes to everybody directly.
Task<std::optional<CallLine>> dial_calls(state::AppState& state, const NamespaceId& ns, Limits limits = {});

}  // namespace quor::p2p::host
