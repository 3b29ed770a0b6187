/*
 * Issues, lists and withdraws server invites, and passes the user's answer to a join request on to
 * the greeter. A command first routes the server id: a Standard server is handled by its own
 * module, a private one by the functions here. Those start with invite_issuer, which settles
 * whether this account may manage invites and under which grant, and end with invite_view, which
 * works out the state the page shows. An invite is a signed record in the server's document; its
 * secret leaves only inside the ticket.
 */
#include "src/commands/invite.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/hex.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/runtime/timeout.h"
#include "src/commands/handlers.h"
#include "src/commands/reply.h"
#include "src/commands/server/server.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/lookup.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/joining/greeters.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/servers.h"

namespace quor::commands::invite {
namespace {

namespace authority = p2p::authority;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using schema::dto::InviteView;

constexpr std::uint64_t kMaxTime = std::numeric_limits<std::uint64_t>::max();

// now + minutes, saturating at the largest time rather than wrapping to the past.
std::uint64_t expiry_after(std::uint64_t now, std::uint64_t minutes) {
  // Both steps are tested by division or subtraction before they can overflow. From 1,000,000 with
  // 5 minutes the result is 1,300,000. From 307,445,734,561,826 minutes upwards the product would
  // not fit, so ms becomes the maximum and the second test returns the maximum as well.
  const std::uint64_t ms = minutes > kMaxTime / 60'000 ? kMaxTime : minutes * 60'000;
  return ms > kMaxTime - now ? kMaxTime : now + ms;
}

}  // namespace

Task<error::AppResult<reply::CreatedInvite>> create_invite(p2p::state::AppState& state, const NamespaceId& ns,
                                                           NewInvite asked) {
  // Comes before the checks on what was asked, so a caller without standing learns that first and
  // nothing has been written.
  auto issuer = co_await invite_issuer(state, ns);
  if (!issuer) co_return fail(std::move(issuer).error());
  if (asked.role == schema::MemberRole::owner)
    co_return fail(Error("handing over ownership is a different thing to inviting someone"));
  // A grant is present when the issuer acts by delegation instead of as the owner. Such an issuer
  // may invite members but not further admins.
  if (asked.role == schema::MemberRole::admin && issuer->grant)
    co_return fail(error::AppError::permission_denied("only the server owner can invite somebody in to help run it"));
  // Only an explicit zero is refused; an absent limit means any number of uses.
  if (asked.max_uses == 0u) co_return fail(Error("an invite that admits nobody is not an invite"));
  std::optional<std::uint64_t> expires_at;
  // Zero minutes is treated like no value at all: the invite gets no expiry instead of expiring at
  // once.
  if (asked.expires_in_minutes.value_or(0) != 0)
    expires_at = expiry_after(schema::now_millis(), *asked.expires_in_minutes);
  const auto approval = asked.ask_first ? schema::InviteApproval::ask : schema::InviteApproval::automatic;

  // Made either way; `online` only tells the page whether it can be used now.
  const auto& greeter = state.node().greeter();
  // A node without a greeter still needs a bound for the wait below, so the default limits supply
  // it.
  const p2p::joining::Limits limits = greeter ? greeter->limits() : p2p::joining::Limits{};
  auto reached = co_await runtime::timeout(limits.online, state.node().endpoint().home_relay_online());
  // The timeout gives a value only if the home relay came up in time. Running out of time is not
  // an error here.
  const bool online = reached.has_value();

  std::array<std::uint8_t, 32> secret{};
  core::crypto::random_bytes(secret);
  schema::InviteRecord record;
  record.namespace_id = ns.to_string();
  record.id = schema::random_id();
  // The record holds only the hash of the secret. The 32 bytes themselves go into the ticket as 64
  // hex digits, so somebody who reads the record alone cannot rebuild the ticket.
  record.secret_hash = schema::invite_secret_hash(secret);
  record.role = asked.role;
  record.approval = approval;
  record.issued_at = schema::now_millis();
  record.expires_at = expires_at;
  record.max_uses = asked.max_uses;
  record.revoked = false;
  // The fields set above must be final before this call, as a later change would not match the
  // signature. The grant is attached afterwards, and revoke_invite keeps the same order.
  record = state.sign_invite(std::move(record));
  if (issuer->grant) record.delegated_by = *issuer->grant;
  // Written before the ticket is put together, so a failed write hands out no ticket for an invite
  // the server does not have.
  Status written = p2p::invite::write_invite(state.node(), ns, record);
  if (!written) co_return fail(std::move(written).error());

  authority::Reading reading(authority::Stores::of(state.node()), ns);
  // The choice depends on the role and the approval mode, so both are passed along with the owner
  // and the founding device.
  const auto greeters =
      co_await p2p::joining::greeters(state, reading, issuer->owner, issuer->founding, record.role, approval);
  p2p::invite::JoinTicket ticket{.namespace_id = record.namespace_id,
                                 .greeters = {},
                                 .invite_id = record.id,
                                 .secret = core::hex_encode(secret),
                                 .name = issuer->meta.name,
                                 .owner = issuer->owner};
  // The ticket carries addresses, which tell the person joining which devices to contact.
  for (const auto& g : greeters) ticket.greeters.push_back(p2p::invite::endpoint_addr(g));

  const auto doc = authority::open_doc_quietly(reading.stores(), ns);
  InviteView view = co_await invite_view(reading.stores(), doc, record);
  co_return reply::CreatedInvite{.ticket = p2p::invite::encode(ticket), .online = online, .invite = std::move(view)};
}

Task<error::AppResult<std::vector<InviteView>>> list_invites(p2p::state::AppState& state, const NamespaceId& ns) {
  auto issuer = co_await invite_issuer(state, ns);
  if (!issuer) co_return fail(std::move(issuer).error());
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  const auto invites = co_await p2p::invite::all(reading, issuer->owner, issuer->founding);
  const auto doc = authority::open_doc_quietly(reading.stores(), ns);
  std::vector<InviteView> views;
  for (const auto& [id, record] : invites) {
    // Only withdrawn invites are left out. Expired and used-up ones stay in the list, and their
    // view has live set to false.
    if (record.revoked) continue;
    views.push_back(co_await invite_view(reading.stores(), doc, record));
  }
  // Newest first; the stable sort keeps invites with the same issue time in the order they were
  // read.
  std::stable_sort(views.begin(), views.end(),
                   [](const InviteView& a, const InviteView& b) { return a.issued_at > b.issued_at; });
  co_return views;
}

Task<error::AppResult<InviteView>> revoke_invite(p2p::state::AppState& state, const NamespaceId& ns,
                                                 const std::string& id) {
  auto issuer = co_await invite_issuer(state, ns);
  if (!issuer) co_return fail(std::move(issuer).error());
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  auto found = co_await p2p::invite::find(reading, id, issuer->owner, issuer->founding);
  if (!found) co_return fail(error::AppError::not_found("invite"));
  // Mirrors the rule for creating: an issuer under a grant may withdraw member invites only, while
  // the owner has no grant and passes for every role.
  if (found->role != schema::MemberRole::member && issuer->grant)
    co_return fail(error::AppError::permission_denied("only the server owner can withdraw that invite"));
  schema::InviteRecord withdrawn = *std::move(found);
  withdrawn.revoked = true;
  // The old signature and grant may belong to another issuer. Both are removed before signing, so
  // the new signature is made over a record without them; this issuer's own grant is then
  // attached, if there is one.
  withdrawn.signature.clear();
  withdrawn.delegated_by.reset();
  withdrawn = state.sign_invite(std::move(withdrawn));
  if (issuer->grant) withdrawn.delegated_by = *issuer->grant;
  // The withdrawn record keeps its id and is written back like a new one. Nothing is deleted, and
  // list_invites filters on the flag.
  Status written = p2p::invite::write_invite(state.node(), ns, withdrawn);
  if (!written) co_return fail(std::move(written).error());
  const auto doc = authority::open_doc_quietly(reading.stores(), ns);
  co_return co_await invite_view(reading.stores(), doc, withdrawn);
}


// The gate in front of creating, listing and withdrawing. The checks run from general to specific:
// readable metadata, not removed, some standing, an owning account. The facts it gathers are
// returned together so that callers need not read them again.
Task<error::AppResult<Issuer>> invite_issuer(p2p::state::AppState& state, const NamespaceId& ns) {
  authority::Reading reading(authority::Stores::of(state.node()), ns);
  auto meta = co_await server::read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  // The outer result reports a failed read; an empty inner value means the read worked but found
  // no metadata.
  if (!*meta) co_return fail(Error("server metadata not available"));
  // Whatever standing a removed member had, it went with the removal.
  auto refused = co_await server::refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  const auto standing = co_await authority::our_standing(state, ns, **meta);
  if (!standing)
    co_return fail(error::AppError::permission_denied("only the people running this server can manage its invites"));
  // Has to be checked before the issuer is built, which dereferences the owner account.
  if (!(*meta)->owner_account)
    co_return fail(Error("this server is too old to have an owning account, so it cannot issue invites"));
  // The metadata is copied because the issuer outlives the reading made in this function.
  Issuer issuer{.meta = **meta,
                .owner = *(*meta)->owner_account,
                .founding = authority::founding_device(state, ns, **meta),
                .grant = standing->grant()};
  co_return issuer;
}

Task<InviteView> invite_view(const authority::Stores& stores, const std::optional<authority::OpenDoc>& doc,
                             const schema::InviteRecord& invite) {
  const auto used = co_await p2p::invite::uses(stores, doc, invite.id);
  // The count is capped before it is narrowed to 32 bits, so a huge one cannot wrap round to a
  // small number and make a used-up invite look live.
  const auto uses = static_cast<std::uint32_t>(std::min<std::size_t>(used.size(), UINT32_MAX));
  // The expiry time itself already counts as expired; an invite without one never expires.
  const bool expired = invite.expires_at && schema::now_millis() >= *invite.expires_at;
  // With max_uses 5 an invite is live at 4 uses and no longer at 5; without a limit the count does
  // not matter.
  const bool live = !invite.revoked && !expired && (!invite.max_uses || uses < *invite.max_uses);
  co_return InviteView{.id = invite.id,
                       .role = invite.role,
                       .approval = invite.approval,
                       .issued_at = invite.issued_at,
                       .expires_at = invite.expires_at,
                       .max_uses = invite.max_uses,
                       .uses = uses,
                       .revoked = invite.revoked,
                       .live = live};
}

void register_commands(Handlers& h) {
  h.add("create_invite", [](Call& c) -> CommandTask {
    NewInvite asked{.role = QUOR_CO_TRY(c.args.get<schema::MemberRole>("role")),
                    .ask_first = QUOR_CO_TRY(c.args.get<bool>("askFirst")),
                    .expires_in_minutes = QUOR_CO_TRY(c.args.optional<std::uint64_t>("expiresInMinutes")),
                    .max_uses = QUOR_CO_TRY(c.args.optional<std::uint32_t>("maxUses"))};
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    // The route decides who does the work. The Standard branch returns from within the if, so
    // as_private below is reached only by a private server.
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      // The Standard module has its own request type, so the values are copied across field by
      // field; a new option has to be added in both places.
      standard::servers::NewInvite on_instance{.role = asked.role,
                                               .ask_first = asked.ask_first,
                                               .expires_in_minutes = asked.expires_in_minutes,
                                               .max_uses = asked.max_uses};
      auto created = co_await standard::servers::create_invite(*state, on->record, on_instance);
      if (!created) co_return fail(std::move(created).error());
      // An instance's invite works whenever the instance does.
      co_return reply::created_invite({.ticket = std::move(created->ticket), .online = true, .invite = created->invite});
    }
    const NamespaceId ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto created = co_await create_invite(*state, ns, asked);
    if (!created) co_return fail(std::move(created).error());
    co_return reply::created_invite(*created);
  });
  h.add("list_invites", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      // No local standing check is made on this path; the request goes to the Standard module with
      // the routed record.
      auto listed = co_await standard::servers::list_invites(*state, on->record);
      if (!listed) co_return fail(std::move(listed).error());
      co_return formats::json::write(*listed);
    }
    const NamespaceId ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto listed = co_await list_invites(*state, ns);
    if (!listed) co_return fail(std::move(listed).error());
    co_return formats::json::write(*listed);
  });
  h.add("revoke_invite", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("inviteId"));
    auto state = QUOR_CO_TRY(app_state(c));
    const auto server = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, server));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      auto revoked = co_await standard::servers::revoke_invite(*state, on->record, id);
      if (!revoked) co_return fail(std::move(revoked).error());
      co_return formats::json::write(*revoked);
    }
    const NamespaceId ns = QUOR_CO_TRY(std::move(routed).as_private());
    // The reply is the invite as it now stands, with revoked set and live false.
    auto revoked = co_await revoke_invite(*state, ns, id);
    if (!revoked) co_return fail(std::move(revoked).error());
    co_return formats::json::write(*revoked);
  });
  h.add("answer_join_request", [](Call& c) -> CommandTask {
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("requestId"));
    const bool allow = QUOR_CO_TRY(c.args.get<bool>("allow"));
    auto state = QUOR_CO_TRY(app_state(c));
    const auto& greeter = state->node().greeter();
    // Without a greeter the answer is false instead of an error, and decide is not called.
    const bool delivered = greeter && greeter->decide(id, allow);
    co_return formats::json::write(delivered);
  });
}

}  // namespace quor::commands::invite
