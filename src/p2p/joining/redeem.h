// The joining side of "quor/join/0": asks the greeters an invite names, one
// after another, for the server's document ticket.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "core/door.h"
#include "core/result.h"
#include "platform/docs/keys.h"
#include "platform/net/connection.h"
#include "platform/net/stream.h"
#include "platform/runtime/task.h"
#include "src/p2p/invite/ticket.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::joining {

using namespace std::chrono_literals;

struct RedeemLimits {
  // To set up the connection to one greeter.
  std::chrono::milliseconds connect = 12s;
  // For one greeter's answer once connected. Its user may take two minutes
  // over an ask-first invite; a greeter silent for longer costs only its
  // turn instead of holding the join for good.
  std::chrono::milliseconds answer = 150s;
  // To set up the connection where no relay joins this device and the
  // greeter: only its direct addresses can work, and on a network that
  // reaches them a handshake takes far less.
  std::chrono::milliseconds connect_direct_only = 3s;
};

// What asking one greeter came to.
struct LetIn {
  std::string ticket;  // the server's document ticket
};
struct FinalRefusal {
  std::string text;
};
struct PassedOn {
  std::string reason;
};
using Asked = std::variant<LetIn, FinalRefusal, PassedOn, Error>;

// One answer frame of at most 65,536 bytes; "the server stopped answering"
// with the cause for anything else.
platform::runtime::Task<Result<core::door::JoinResponse>> read_answer(platform::net::RecvStream& recv);

// One exchange on a connection to a greeter: the request out, the answer in
// and judged against the server the invite names.
platform::runtime::Task<Asked> ask(platform::net::Connection& connection, const core::door::JoinRequest& request,
                                   const platform::docs::NamespaceId& ns);

// Where no relay joins this device and any greeter, and none answered.
inline constexpr char kUnreachable[] =
    "the server owner's device cannot be reached from this network \u2014 neither of you has a relay set, so it "
    "can only be reached from a device on its own network; the owner can set a relay and send a new invite";

// The server's document ticket from the first greeter that admits this
// account; this device is never asked. Fails at the first final refusal,
// or when no greeter is left, with the words the user sees.
platform::runtime::Task<Result<std::string>> redeem(state::AppState& state, const invite::JoinTicket& invite,
                                                    RedeemLimits limits = {});

}  // namespace quor::p2p::joining
