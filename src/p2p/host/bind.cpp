/*
 * Binds a server to a VPS host, ends such a binding and asks the host how it stands. `bind` and
 * `unbind` both pass `require_owner` first and then change the server's document before the local
 * record, so a failed document write leaves the record as it was. They differ in when the host is
 * asked: `bind` stores only what the host has signed, while `unbind` stores the end first and
 * tells the host afterwards. `status` changes nothing and starts from the local record.
 */
#include "src/p2p/host/bind.h"

#include <array>
#include <utility>

#include "core/schema_keys.h"
#include "formats/host.h"
#include "formats/json/record.h"
#include "platform/docs/docs.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/host/host.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::host {

namespace response = core::host::response;
using core::host::HostBinding;
using error::AppResult;

namespace {

constexpr char kNotAsked[] = "the VPS sent back a binding it was not asked for";

// The host's acceptance of exactly what was asked: only its own signature added.
bool is_accepted_copy(const HostBinding& asked, const HostBinding& answered, const std::string& account) {
  // The host's signature is put into a copy of the request and the whole is compared, so an answer
  // with another address or time fails even if its signatures hold. `verify` then checks the
  // binding for this server with this account as the one accepted owner.
  HostBinding expected = asked;
  expected.host_signature = answered.host_signature;
  const std::array owners{account};
  return answered == expected && answered.verify(asked.namespace_id, owners);
}

}  // namespace

Task<AppResult<void>> require_owner(state::AppState& state, const NamespaceId& ns) {
  auto meta = co_await commands::server::read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  // The read worked but found no metadata, so ownership cannot be judged yet; this gets its own
  // message instead of a refusal.
  if (!*meta) co_return fail(Error("the server's details have not arrived yet"));
  // Metadata that names no owner is refused as well, before `we_own` is asked.
  if (!(*meta)->owner_account || !authority::we_own(state, **meta))
    co_return fail(Error("only the server's owner can choose where it is hosted"));
  co_return AppResult<void>();
}

Status write_binding(const P2pNode& node, const NamespaceId& ns, const HostBinding& binding) {
  auto opened = node.stores().first->open(ns);
  if (!opened) return fail(std::move(opened).error());
  // Opening can succeed and still find no document, which is told apart from a failed open above.
  if (!*opened) return fail("server not found");
  const std::string json = formats::json::write(binding);
  // Written under this device's author and one fixed key, so an ended binding replaces the copy
  // this device wrote when it bound the server.
  auto written = (*opened)->set_bytes(node.identity().author().id(), as_bytes(core::schema::kServerHostKey),
                                      as_bytes(json));
  if (!written) return fail(std::move(written).error().context("writing the binding"));
  return ok();
}

Task<AppResult<HostBinding>> bind(const sync::Context& ctx, const NamespaceId& ns, std::string_view code_text) {
  state::AppState& state = *ctx.state;
  auto owner = co_await require_owner(state, ns);
  if (!owner) co_return fail(std::move(owner).error());
  auto code = formats::decode_host_code(code_text);
  if (!code) co_return fail(std::move(code).error());
  const std::string ns_text = ns.to_string();
  const std::string account = state.account_id();
  // Signed before it is sent, so the host receives the owner's finished statement and has only its
  // own signature to add.
  const HostBinding asked = state.sign_host_binding(
      HostBinding::create(ns_text, code->node_id, code->address, account, core::schema::now_millis()));
  // Ticket and address are settled before the host is asked, so a failure in either ends the call
  // with the host unaware of it.
  auto ticket = invite::server_ticket(state.node(), ns);
  if (!ticket) co_return fail(std::move(ticket).error());
  auto host = co_await addr_of(asked);
  if (!host) co_return fail(Error("that code names no VPS"));

  // Named: g++ 12 destroys a temporary inside a co_await expression twice.
  core::host::HostRequest request = core::host::request::Bind{
      .code = code->secret, .ticket = *std::move(ticket), .device_cert = state.device_cert(), .binding = asked};
  auto answer = co_await ask(state.node(), *std::move(host), std::move(request));
  if (!answer) co_return fail(std::move(answer).error());
  // The host's own reason becomes the error text; an answer that is neither a refusal nor an
  // acceptance is reported separately below.
  if (auto* refused = std::get_if<response::Refused>(&*answer)) co_return fail(Error(std::move(refused->reason)));
  auto* bound = std::get_if<response::Bound>(&*answer);
  if (!bound) co_return fail(Error("the VPS answered something this version does not understand"));
  // Checked before anything is stored, so an altered binding reaches neither the document nor the
  // local record.
  if (!is_accepted_copy(asked, bound->binding, account)) co_return fail(Error(kNotAsked));

  const HostBinding binding = std::move(bound->binding);
  if (Status written = write_binding(state.node(), ns, binding); !written) co_return fail(std::move(written).error());
  if (auto recorded = state.set_server_host(ns_text, binding); !recorded) co_return fail(std::move(recorded).error());
  // Comes last, once the document and the local record both hold the binding.
  co_await check_in(ctx, ns, binding);
  logging::info(kTarget, "bound to a VPS", {{"namespace_id", ns_text}, {"vps", binding.node_id}});
  co_return binding;
}

Task<AppResult<void>> unbind(state::AppState& state, const NamespaceId& ns) {
  auto owner = co_await require_owner(state, ns);
  if (!owner) co_return fail(std::move(owner).error());
  const std::string ns_text = ns.to_string();
  std::optional<HostBinding> in_force = co_await binding_in_force(state, ns);
  // Remembers where the binding came from, since the fallback to the local record below hides it
  // and the two cases part further down.
  const bool in_document = in_force.has_value();
  if (!in_force) in_force = state.server_host(ns_text);
  if (!in_force) co_return fail(Error("this server is not bound to a VPS"));

  const std::string account = state.account_id();
  // A copy, so the host's signature is carried along while `in_force` stays unchanged for finding
  // the host's address later.
  HostBinding ended = *in_force;
  ended.unbound_at = core::schema::now_millis();
  ended.owner_account = account;
  // The end time and owner are set before signing, so that the signature is made over the ended
  // binding and not the running one.
  ended = state.sign_host_binding(std::move(ended));
  // The host signed the owner it was bound by: after a hand-over the new
  // owner's ended copy does not verify, and would leave the binding in force
  // on every other device while this one thought it gone.
  const std::array owners{account};
  const bool ends_it = ended.verify(ns_text, owners);
  // Three cases follow. A copy that verifies is written to the document. One that does not verify
  // is refused if the document holds the binding: bound by A, then handed to B, B's copy names B
  // and fails. If only the local record held it, nothing is written and just that record is
  // cleared.
  if (!ends_it && in_document)
    co_return fail(Error("this server was bound by its previous owner; bind it again before unbinding"));
  if (ends_it) {
    if (Status written = write_binding(state.node(), ns, ended); !written) co_return fail(std::move(written).error());
  }
  if (auto cleared = state.set_server_host(ns_text, std::nullopt); !cleared) co_return fail(std::move(cleared).error());
  // Passing none for both values takes the host's relay for this server out of use on the running
  // node.
  state.node().set_vps_relay(ns_text, std::nullopt, std::nullopt);
  // Without an ended copy that verifies there is nothing to show the host, so it is not asked.
  if (!ends_it) co_return AppResult<void>();

  // A courtesy: the document already says the server left the host.
  auto host = co_await addr_of(*in_force);
  if (!host) co_return AppResult<void>();
  core::host::HostRequest request = core::host::request::Unbind{state.device_cert(), ended};
  auto answer = co_await ask(state.node(), *std::move(host), std::move(request));
  // From here on an error or a refusal is only logged, and the call still succeeds because the
  // binding has already ended.
  if (!answer) {
    logging::warn(kTarget, "unbound, but could not tell the VPS", {{"namespace_id", ns_text}, {"err", answer.error().chain()}});
  } else if (std::holds_alternative<response::Unbound>(*answer)) {
    logging::info(kTarget, "unbound from the VPS", {{"namespace_id", ns_text}});
  } else if (const auto* refused = std::get_if<response::Refused>(&*answer)) {
    logging::warn(kTarget, "the VPS would not let go", {{"namespace_id", ns_text}, {"reason", refused->reason}});
  }
  co_return AppResult<void>();
}

Task<std::optional<HostStatus>> status(state::AppState& state, const NamespaceId& ns) {
  const std::string ns_text = ns.to_string();
  const auto binding = state.server_host(ns_text);
  // None means the server is not bound. A bound server whose host gives no answer returns `out` as
  // it was created, so callers can tell the two apart.
  if (!binding) co_return std::nullopt;
  HostStatus out;
  auto host = co_await addr_of(*binding);
  if (!host) co_return out;
  core::host::HostRequest request = core::host::request::Status{ns_text, state.device_cert()};
  auto answer = co_await ask(state.node(), *std::move(host), std::move(request));
  if (!answer) co_return out;
  if (const auto* told = std::get_if<response::Status>(&*answer)) {
    out.reachable = true;
    out.held = told->held;
    out.peers = told->peers;
  } else if (auto* refused = std::get_if<response::Refused>(&*answer)) {
    // A refusal is still an answer, so the host counts as reachable and its reason is passed
    // along.
    out.reachable = true;
    out.refused = std::move(refused->reason);
  }
  co_return out;
}

}  // namespace quor::p2p::host
