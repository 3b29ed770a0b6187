/*
 * Finds where a bound host can be dialled and carries out one framed request and answer with it.
 * Callers first turn a binding into a NodeAddr with addr_of, then hand that to ask, which opens a
 * new connection each time. Neither keeps state between calls, and the waits for resolving,
 * dialling and the answer are each bounded by their own limit.
 */
#include "src/p2p/host/host.h"

#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/door.h"
#include "formats/host_protocol.h"
#include "platform/net/endpoint.h"
#include "platform/net/host_port.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/door.h"
#include "src/p2p/node.h"

namespace quor::p2p::host {

namespace net = platform::net;
namespace runtime = platform::runtime;
using core::host::HostResponse;

namespace {

// Reads the one answer of an exchange.
Task<Result<HostResponse>> read_answer(net::RecvStream& recv) {
  co_return co_await door::read_frame<HostResponse>(recv, core::door::kHostFrameLimit);
}

}  // namespace

Task<std::optional<net::NodeAddr>> addr_of(const core::host::HostBinding& binding, Limits limits) {
  const auto id = binding.endpoint_id();
  if (!id) co_return std::nullopt;
  // From here on the node id is known, so each failure below returns this value with no direct
  // addresses instead of none.
  net::NodeAddr addr{*id, std::nullopt, {}};
  const auto parts = net::split_host_port(binding.address);
  if (!parts) {
    logging::warn(kTarget, "could not resolve the VPS's address",
                  {{"address", binding.address}, {"err", "the address names no port"}});
    co_return addr;
  }
  auto executor = co_await runtime::current_executor();
  boost::asio::ip::udp::resolver resolver(executor);
  // as_tuple delivers the error code as a value, so a failed lookup comes back as `ec` instead of
  // an exception. The timeout adds an outer layer that is tested first.
  auto resolving = resolver.async_resolve(parts->host, parts->port, boost::asio::as_tuple(runtime::use_task));
  auto resolved = co_await runtime::timeout(limits.resolve, std::move(resolving));
  if (!resolved) {
    logging::warn(kTarget, "resolving the VPS's address took too long", {{"address", binding.address}});
    co_return addr;
  }
  auto& [ec, results] = *resolved;
  if (ec) {
    logging::warn(kTarget, "could not resolve the VPS's address", {{"address", binding.address}, {"err", ec.message()}});
    co_return addr;
  }
  // One name may resolve to several endpoints; all are kept as candidates for the dial.
  for (const auto& result : results) addr.direct_addresses.push_back(result.endpoint());
  co_return addr;
}

Task<Result<HostResponse>> ask(const P2pNode& node, net::NodeAddr host, core::host::HostRequest request,
                               Limits limits) {
  auto dialling = node.endpoint().connect(std::move(host), kAlpn);
  auto dialled = co_await runtime::timeout(limits.dial, std::move(dialling));
  // An empty outer result means the time ran out; the inner one carries the dial's own error,
  // which gets context added.
  if (!dialled) co_return fail("the VPS did not answer in time");
  if (!*dialled) co_return fail(std::move(*dialled).error().context("could not reach the VPS"));
  // Dropped without a reason on every failure below: only an answer earns "thanks".
  net::Connection connection = **std::move(dialled);
  auto streams = co_await connection.open_bi();
  if (!streams) co_return fail(std::move(streams).error());
  auto& [send, recv] = *streams;
  Status written = co_await door::write_frame(send, request);
  if (!written) co_return fail(std::move(written).error());
  (void)send.finish();  // the answer tells whether the host read it all
  auto reading = read_answer(recv);
  auto answer = co_await runtime::timeout(limits.answer, std::move(reading));
  if (!answer) co_return fail("the VPS stopped answering");
  if (!*answer) co_return fail(std::move(*answer).error());
  // The answer has been read in full by now, so closing cannot cut it off.
  connection.close(0, "thanks");
  co_return std::move(**answer);
}

}  // namespace quor::p2p::host
