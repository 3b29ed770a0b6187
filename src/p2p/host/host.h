// The client side of a server's VPS host protocol ("quor/host/1"): where the
// host of a binding is dialled, and one exchange with it: one connection,
// one request, one answer.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/host.h"
#include "core/result.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::p2p {
class P2pNode;
}

namespace quor::p2p::host {

using namespace std::chrono_literals;
using platform::runtime::Task;

inline constexpr char kAlpn[] = "quor/host/1";
// The protocol through which a host carries a call.
inline constexpr char kRoomForwardAlpn[] = "quor/room-forward/0";
// Target of the host module's log lines.
inline constexpr std::string_view kTarget = "quor::p2p::host";

// How long each step with a host may take. A host that is down must not
// hold a command or a sync task for long; tests shorten them.
struct Limits {
  std::chrono::milliseconds resolve = 3s;       // the binding's host:port
  std::chrono::milliseconds dial = 15s;         // the connection
  std::chrono::milliseconds answer = 60s;       // the answer, once asked
  std::chrono::milliseconds room_forward = 4s;  // a connection to carry a call
};

// The host's node id with the addresses its `address` resolves to; the node
// id alone (after a warning) when that does not resolve in time. None only
// when the binding's node id is not a node key.
Task<std::optional<platform::net::NodeAddr>> addr_of(const core::host::HostBinding& binding, Limits limits = {});

// Asks the host once. Fails with "the VPS did not answer in time", "could not
// reach the VPS", "the VPS stopped answering", "frame too large", or the
// transport's or the decoder's error; the connection is closed with 0
// "thanks" only after an answer.
Task<Result<core::host::HostResponse>> ask(const P2pNode& node, platform::net::NodeAddr host,
                                           core::host::HostRequest request, Limits limits = {});

}  // namespace quor::p2p::host
