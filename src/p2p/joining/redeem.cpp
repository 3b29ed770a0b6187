/*
 * Takes an invite through to a document ticket by asking its greeters in order. redeem checks the
 * invite, drops this device from the list and dials the rest one at a time. On each connection ask
 * sends a single request, read_answer takes the single reply and judge turns it into an Asked.
 * LetIn and FinalRefusal end the join at once, while PassedOn and Error cost only that greeter's
 * turn. Once the list runs out, what the loop remembered picks the failure text.
 */
#include "src/p2p/joining/redeem.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "formats/door.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/door.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::joining {

namespace net = platform::net;
namespace runtime = platform::runtime;
using core::door::JoinRequest;
using core::door::JoinResponse;

namespace {

constexpr char kStoppedAnswering[] = "the server stopped answering";

// What the greeter's answer means for this join.
Asked judge(JoinResponse answer, const platform::docs::NamespaceId& ns) {
  struct Judge {
    const platform::docs::NamespaceId& ns;
    Asked operator()(core::door::Admitted& a) const {
      // The ticket has to parse and name the invite's own namespace before it counts as admission.
      // A mismatch is an Error and not a FinalRefusal, so one greeter with a wrong answer does not
      // keep redeem from asking the next.
      auto named = invite::namespace_of(a.ticket);
      if (!named) return Error("the server sent something that is not a ticket");
      if (*named != ns) return Error("that answer was for a different server than the invite named");
      return LetIn{std::move(a.ticket)};
    }
    Asked operator()(core::door::Refused&) const {
      return FinalRefusal{"that invite is not valid for this server any more"};
    }
    Asked operator()(core::door::Closed& c) const { return FinalRefusal{std::move(c.reason)}; }
    Asked operator()(core::door::Declined&) const { return FinalRefusal{"the server owner did not let you in"}; }
    // Of the five answers, this one alone sends redeem on to another greeter with a reason kept
    // for the user.
    Asked operator()(core::door::Elsewhere& e) const { return PassedOn{std::move(e.reason)}; }
  };
  return std::visit(Judge{ns}, answer);
}

}  // namespace

runtime::Task<Result<JoinResponse>> read_answer(net::RecvStream& recv) {
  auto answer = co_await door::read_frame<JoinResponse>(recv, core::door::kJoinFrameLimit);
  if (!answer) co_return fail(std::move(answer).error().context(kStoppedAnswering));
  co_return std::move(answer);
}

runtime::Task<Asked> ask(net::Connection& connection, const JoinRequest& request,
                         const platform::docs::NamespaceId& ns) {
  auto streams = co_await connection.open_bi();
  if (!streams) co_return std::move(streams).error();
  auto& [send, recv] = *streams;
  Status written = co_await door::write_frame(send, request);
  if (!written) co_return std::move(written).error();
  // Ends our sending side after the one frame; the receiving side stays open for the answer.
  if (Status finished = send.finish(); !finished) co_return std::move(finished).error();
  auto answer = co_await read_answer(recv);
  if (!answer) co_return std::move(answer).error();
  co_return judge(*std::move(answer), ns);
}

runtime::Task<Result<std::string>> redeem(state::AppState& state, const invite::JoinTicket& invite,
                                          RedeemLimits limits) {
  // Only tests that the secret decodes: the bytes are dropped here, and the request below carries
  // the secret as the invite holds it.
  if (auto secret = invite::secret_bytes(invite); !secret) co_return fail(std::move(secret).error());
  const auto ns = platform::docs::NamespaceId::parse(invite.namespace_id);
  if (!ns) co_return fail("that invite names no valid server");
  if (invite.greeters.empty()) co_return fail("that invite names nobody to ask");

  const net::Endpoint& endpoint = state.node().endpoint();
  std::vector<net::NodeAddr> others;
  for (const auto& greeter : invite.greeters) {
    net::NodeAddr addr = invite::node_addr(greeter);
    // An invite may list the very device that is redeeming it. If it lists no other, `others`
    // stays empty and the join ends before anything is dialled.
    if (addr.node_id != endpoint.node_id()) others.push_back(std::move(addr));
  }
  if (others.empty()) co_return fail("that invite is to a server this device already owns");

  const JoinRequest request{.namespace_id = invite.namespace_id,
                            .invite_id = invite.invite_id,
                            .secret = invite.secret,
                            .account = state.account_id(),
                            .device_cert = state.device_cert(),
                            .username = state.profile().username};
  // Holds the latest pass-on reason. Timeouts and errors from later greeters do not clear it.
  std::optional<std::string> last_reason;
  // A greeter that no relay joins us to and that did not answer may as
  // well be online on another network: waiting longer cannot help.
  const bool we_relay = !endpoint.relays().empty();
  bool any_relayed = false, any_connected = false;
  for (const net::NodeAddr& addr : others) {
    const std::string greeter = net::node_id_text(addr.node_id);
    const bool relayed = we_relay || addr.relay_url.has_value();
    any_relayed = any_relayed || relayed;
    // A relay on either side earns the full connect limit. With the defaults that is 12 s, against
    // 3 s where neither side has one; a caller who sets connect to 1 s gets 1 s in both cases,
    // because the smaller value wins.
    const auto limit = relayed ? limits.connect : std::min(limits.connect, limits.connect_direct_only);
    auto connected = co_await runtime::timeout(limit, endpoint.connect(addr, kJoinAlpn));
    // Two results are nested here: the outer one is empty when time ran out, the inner one when
    // the connection attempt itself failed.
    if (!connected) {
      logging::warn(kTarget, "a greeter did not answer in time", {{"greeter", greeter}});
      continue;
    }
    if (!*connected) {
      logging::warn(kTarget, "a greeter could not be reached", {{"greeter", greeter}, {"err", connected->error().chain()}});
      continue;
    }
    any_connected = true;
    net::Connection& connection = **connected;
    // The task refers to connection, request and ns by reference, so all three must outlive the
    // wait. The one answer limit covers opening the stream, sending and reading together.
    auto asking = ask(connection, request, *ns);
    auto timed = co_await runtime::timeout(limits.answer, std::move(asking));
    // The turn is over whatever came of it; the greeter waits for this.
    connection.close(0, "thanks");
    // A timeout becomes the same kind of Error as a failed exchange, so both end in the warning at
    // the bottom of the loop.
    Asked asked = timed ? *std::move(timed) : Asked(Error(runtime::Elapsed::kMessage).context(kStoppedAnswering));
    if (auto* in = std::get_if<LetIn>(&asked)) co_return std::move(in->ticket);
    if (auto* refusal = std::get_if<FinalRefusal>(&asked)) co_return fail(std::move(refusal->text));
    if (auto* passed = std::get_if<PassedOn>(&asked)) {
      logging::warn(kTarget, "a greeter passed the request on", {{"greeter", greeter}, {"reason", passed->reason}});
      last_reason = std::move(passed->reason);
      continue;
    }
    // The other three alternatives have returned or continued by now, so std::get<Error> cannot
    // throw.
    logging::warn(kTarget, "a greeter stopped answering", {{"greeter", greeter}, {"err", std::get<Error>(asked).chain()}});
  }
  if (last_reason)
    co_return fail(*last_reason + ", and none of their devices is online right now \u2014 try again later");
  // One greeter with a relay, even if it timed out, is enough to give the general message below
  // instead.
  if (!any_relayed && !any_connected) co_return fail(kUnreachable);
  co_return fail("nobody is home to let you in \u2014 a device of the server owner has to be online, so try again later");
}

}  // namespace quor::p2p::joining
