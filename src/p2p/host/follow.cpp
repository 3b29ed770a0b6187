/*
 * Turns the binding in a server's document into working state on this device: a recorded host, a
 * sync and presence peer and a relay. Control runs from adopt to check_in and on to catch_up and
 * use_relay, which each hold one exchange with the host through ask. What is learned goes into
 * AppState and its node; nothing is kept here between calls. reached_devices starts from the
 * recorded host, while dial_calls reads the binding from the document again.
 */
#include "src/p2p/host/follow.h"

#include <algorithm>
#include <utility>

#include "core/hex.h"
#include "core/public_key.h"
#include "core/unicode.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/timeout.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/neighbours.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/peers.h"
#include "src/settings.h"

namespace quor::p2p::host {

namespace net = platform::net;
namespace runtime = platform::runtime;
namespace response = core::host::response;
using core::host::HostBinding;

// The owner lineage is gathered first because read_bindings needs it to tell whose entries count.
// Two results come without a binding and differ in `known`: a failed or empty metadata read gives
// false, a server without an owning account gives true. That lets adopt clear the recorded host in
// the second case only.
Task<CurrentBinding> current_binding(state::AppState& state, const NamespaceId& ns) {
  auto meta = co_await commands::server::read_server_meta(state, ns);
  // The outer test catches a failed read, the inner one metadata that is not there; both must pass
  // before the fields are read.
  if (!meta || !*meta) co_return CurrentBinding{};
  // A server too old to have an owning account is never bound.
  if (!(*meta)->owner_account) co_return CurrentBinding{.known = true};
  const auto stores = authority::Stores::of(state.node());
  const std::string founding = authority::founding_device(state, ns, **meta);
  const std::vector<std::string> owners =
      co_await authority::owner_lineage(stores, ns, *(*meta)->owner_account, founding);
  const std::vector<HostBinding> bindings = co_await authority::read_bindings(stores, ns, owners);
  co_return CurrentBinding{.known = true, .binding = core::host::current(bindings)};
}

// Unknown and unbound look alike in this result, which is enough for a caller that only wants a
// host to dial, such as dial_calls.
Task<std::optional<HostBinding>> binding_in_force(state::AppState& state, const NamespaceId& ns) {
  CurrentBinding found = co_await current_binding(state, ns);
  co_return std::move(found.binding);
}

Task<bool> adopt(const sync::Context& ctx, const NamespaceId& ns) {
  const CurrentBinding found = co_await current_binding(*ctx.state, ns);
  // Without metadata an empty binding says nothing about the server; recording it would erase a
  // host that may still be in force.
  if (!found.known) co_return false;
  const std::string ns_text = ns.to_string();
  const auto recorded = ctx.state->set_server_host(ns_text, found.binding);
  // A failed write and an unchanged record both end here, so calling again with the same binding
  // does not contact the host again.
  if (!recorded || !*recorded) co_return false;
  if (!found.binding) {
    // Relay and pin are cleared together, so neither outlives the host it came from.
    ctx.node().set_vps_relay(ns_text, std::nullopt, std::nullopt);
    co_return true;
  }
  logging::info(kTarget, "this server is on a VPS", {{"namespace_id", ns_text}, {"vps", found.binding->node_id}});
  co_await check_in(ctx, ns, *found.binding);
  co_return true;
}

Task<void> check_in(const sync::Context& ctx, const NamespaceId& ns, const HostBinding& binding) {
  const auto found = co_await addr_of(binding);
  // Only a node id that is no key stops the check-in. An address that does not resolve still
  // yields a NodeAddr with the id alone, and the steps below go on with that.
  if (!found) co_return;
  const net::NodeAddr host = *found;
  const std::string ns_text = ns.to_string();
  sync::add_server_peers(ctx, ns, {host});
  ctx.neighbours->join_presence(*ctx.state, ns_text, {host.node_id});
  // catch_up reports no failure, so a host that does not answer it is still asked for its relay.
  // The two questions run one after the other, each over its own connection.
  co_await catch_up(ctx, ns_text, host);
  co_await use_relay(*ctx.state, ns_text, host);
}

Task<void> catch_up(const sync::Context& ctx, std::string_view ns, const net::NodeAddr& host) {
  state::AppState& state = *ctx.state;
  const std::string ns_text(ns);
  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  core::host::HostRequest request = core::host::request::Presence{ns_text, state.device_cert()};
  auto answer = co_await ask(state.node(), host, std::move(request));
  if (!answer) {
    logging::warn(kTarget, "could not ask the VPS who is here", {{"namespace_id", ns_text}, {"err", answer.error().chain()}});
    co_return;
  }
  if (const auto* refused = std::get_if<response::Refused>(&*answer)) {
    logging::warn(kTarget, "the VPS would not say who is here", {{"namespace_id", ns_text}, {"reason", refused->reason}});
    co_return;
  }
  auto* presence = std::get_if<response::Presence>(&*answer);
  // An answer of any other kind is dropped without a log line and leaves the presence as it was.
  if (!presence) co_return;
  // One clock reading serves the whole answer, so claims and last-seen times are judged against
  // the same moment. With now at 1000, a last-seen time of 1500 is noted as 1000 and one of 900
  // stays 900.
  const std::uint64_t now = core::schema::now_millis();
  bool changed = false;
  for (core::claim::Claim& claim : presence->claims) {
    // This check needs no waiting and comes before the awaited membership lookup, so a rejected
    // claim costs no lookup.
    if (claim.rejection(ns_text, now)) continue;
    const std::string account = claim.account;
    const std::string device = claim.device_cert.device;
    const bool belongs = co_await authority::claimant_belongs(state, ns_text, account, device);
    if (!belongs) continue;
    if (state.remember_presence(ns_text, std::move(claim)).first) changed = true;
  }
  // A clock ahead of ours must not make somebody look seen in the future.
  for (const auto& [account, at] : presence->last_seen) state.note_last_seen(account, std::min(at, now));
  // Emitted once after the loop, however many claims were new. Last-seen times do not set
  // `changed`, so they raise no event by themselves.
  if (changed) events::emit_presence_changed(*ctx.app, ns_text);
}

namespace {

// The relay a "held" status names, when it is one this node can use.
std::optional<std::string> offered_relay(std::string_view ns, const response::Status& status) {
  if (!status.relay) return std::nullopt;
  auto parsed = settings::parse_relay_url(*status.relay);
  if (!parsed) {
    logging::warn(kTarget, "the VPS named a relay that cannot be used",
                  {{"namespace_id", std::string(ns)}, {"url", *status.relay}, {"err", parsed.error().chain()}});
    return std::nullopt;
  }
  // The text parsed but names no relay. That counts as no offer, not as a bad one, so nothing is
  // logged.
  if (!*parsed) return std::nullopt;
  return std::string(core::trim_white_space(*status.relay));
}

// Exactly 32 bytes of hex, either case; anything else pins nothing.
std::optional<relay_pins::Pin> offered_pin(const response::Status& status) {
  if (!status.relay_cert) return std::nullopt;
  return core::hex_decode_array<32>(core::trim_white_space(*status.relay_cert));
}

}  // namespace

Task<void> use_relay(state::AppState& state, std::string_view ns, const net::NodeAddr& host) {
  const std::string ns_text(ns);
  core::host::HostRequest request = core::host::request::Status{ns_text, state.device_cert()};
  auto answer = co_await ask(state.node(), host, std::move(request));
  if (!answer) {
    logging::warn(kTarget, "could not ask the VPS about its relay",
                  {{"namespace_id", ns_text}, {"err", answer.error().chain()}});
    co_return;
  }
  // Both start empty, so a refusal, another kind of answer or a status that is not held reaches
  // the last call with nothing and clears the server's relay. Only the missing answer above
  // returns before that call.
  std::optional<std::string> relay;
  std::optional<relay_pins::Pin> pin;
  if (const auto* status = std::get_if<response::Status>(&*answer); status && status->held) {
    relay = offered_relay(ns_text, *status);
    pin = offered_pin(*status);
  }
  state.node().set_vps_relay(ns_text, std::move(relay), pin);
}

Task<std::optional<std::vector<std::string>>> reached_devices(state::AppState& state, const NamespaceId& ns) {
  const std::string ns_text = ns.to_string();
  // The recorded host is enough here, so no document entries are read or verified.
  const auto binding = state.server_host(ns_text);
  if (!binding) co_return std::nullopt;
  auto host = co_await addr_of(*binding);
  if (!host) co_return std::nullopt;
  core::host::HostRequest request = core::host::request::Status{ns_text, state.device_cert()};
  auto answer = co_await ask(state.node(), *std::move(host), std::move(request));
  if (!answer) co_return std::nullopt;
  auto* status = std::get_if<response::Status>(&*answer);
  if (!status || !status->held) co_return std::nullopt;
  std::vector<std::string> devices = std::move(status->devices);
  // A list of A, B and this device becomes A and B. An empty list is still an answer: the host
  // holds the server but reaches nobody else, which differs from none.
  std::erase(devices, state.device_id());
  co_return devices;
}

Task<std::optional<CallLine>> dial_calls(state::AppState& state, const NamespaceId& ns, Limits limits) {
  const auto binding = co_await binding_in_force(state, ns);
  if (!binding) co_return std::nullopt;
  // Kept apart because `host` is moved into the dial below, while the CallLine still needs the id.
  const auto id = binding->endpoint_id();
  if (!id) co_return std::nullopt;
  auto host = co_await addr_of(*binding, limits);
  if (!host) co_return std::nullopt;
  const std::string ns_text = ns.to_string();
  auto dialling = state.node().endpoint().connect(*std::move(host), kRoomForwardAlpn);
  // The result has two layers: the outer one is empty on a timeout, the inner one holds the
  // connection or the dial error. With the default limits resolving may take 3 s and dialling 4 s
  // more, so the direct call may start some 7 s after the binding was read.
  auto dialled = co_await runtime::timeout(limits.room_forward, std::move(dialling));
  if (!dialled) {
    logging::info(kTarget, "the server's VPS did not answer for the call; calling everybody directly",
                  {{"namespace_id", ns_text}});
    co_return std::nullopt;
  }
  if (!*dialled) {
    logging::info(kTarget, "the server's VPS does not carry calls; calling everybody directly",
                  {{"namespace_id", ns_text}, {"err", dialled->error().chain()}});
    co_return std::nullopt;
  }
  co_return CallLine{**std::move(dialled), *id};
}

}  // namespace quor::p2p::host
