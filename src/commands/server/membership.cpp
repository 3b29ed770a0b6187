// Who is in a peer-to-peer server and who runs it: removing a member (and
// moving the private channels to keys the removed account never sees),
// changing a member's role, and handing the server to another member.
#include <algorithm>
#include <string>
#include <utility>

#include "core/public_key.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/channelkeys/channelkeys.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/members.h"

namespace quor::commands::server {
namespace {

namespace authority = p2p::authority;
namespace schema = core::schema;
using error::AppError;
using error::AppResult;

// Changes a role by admitting the account again at the new one through admit_inner. The refusals
// come first and write nothing: not the owner, the owner role asked for, or the caller's own
// account.
Task<AppResult<void>> set_member_role(platform::shell::Shell& app, p2p::state::AppState& state,
                                      const NamespaceId& ns, const std::string& account, schema::MemberRole role) {
  auto meta = co_await read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  if (!*meta) co_return fail(Error("server metadata not available"));
  if (!authority::we_own(state, **meta))
    co_return fail(AppError::permission_denied("only the server owner can decide who else runs it"));
  // Ownership also needs a signed hand-over and rewritten metadata, which an admission alone does
  // not provide, so it has to go through transfer_ownership.
  if (role == schema::MemberRole::owner)
    co_return fail(Error("handing the server over is a different thing \u2014 do that instead"));
  if (account == state.account_id()) co_return fail(Error("you own this server; there is no role here to give yourself"));
  auto admitted = co_await admit_inner(state, ns, **meta, account, role, std::nullopt);
  if (!admitted) co_return fail(std::move(admitted).error());
  // Announced after the admission succeeded, so a refused or failed change raises no event.
  events::emit_presence_changed(app, ns.to_string());
  co_return AppResult<void>();
}

// Hands over in a fixed order: check that the target is a listed member, keep an admin place for
// this account, write the signed hand-over, then rewrite the metadata for the new owner. Ownership
// is checked against the metadata read at the start.
Task<AppResult<void>> transfer_ownership(platform::shell::Shell& app, p2p::state::AppState& state,
                                         const NamespaceId& ns, const std::string& account) {
  auto meta = co_await read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  if (!*meta) co_return fail(Error("server metadata not available"));
  if (!authority::we_own(state, **meta))
    co_return fail(AppError::permission_denied("only the server owner can hand it over"));
  const std::string self = state.account_id();
  if (account == self) co_return fail(Error("you already own this server"));
  auto members = co_await list_members_inner(state, ns, **meta);
  if (!members) co_return fail(std::move(members).error());
  // An exact match on the account id. An account that is merely known but not listed in this
  // server cannot be given it.
  const bool listed = std::any_of(members->begin(), members->end(),
                                  [&](const schema::dto::MemberView& m) { return m.account_id == account; });
  if (!listed) co_return fail(Error("that person is not in this server"));

  // Admitted while this account still owns the server, so it stays an admin.
  auto kept = co_await admit_inner(state, ns, **meta, self, schema::MemberRole::admin, std::nullopt);
  // Losing the admin place does not stop the hand-over: the failure is logged and the remaining
  // steps still run.
  if (!kept)
    logging::warn("quor::commands::server", "could not keep a place in the server being handed over",
                  {{"err", kept.error().display()}});
  // The signature covers this server's id and the new owner's account, and it is written before
  // the metadata. If that write fails, the metadata still names the old owner; if the later
  // rewrite fails, the hand-over entry is already in the document.
  const schema::Handover handover = state.sign_handover(ns.to_string(), account);
  auto handed = co_await write_handover(state, ns, handover);
  if (!handed) co_return fail(std::move(handed).error());
  Status rewritten = co_await authority::write_server_meta(state, ns, **meta, account);
  if (!rewritten) co_return fail(std::move(rewritten).error());
  events::emit_presence_changed(app, ns.to_string());
  co_return AppResult<void>();
}

}  // namespace

// Removes in three steps: record the removal, delete the member entry this node's author holds,
// then rotate the private channel keys. The mark comes first, so a failure in a later step is
// reported while the removal itself is already recorded.
Task<AppResult<void>> remove_member(p2p::state::AppState& state, const NamespaceId& ns, std::string_view member_id) {
  auto meta = co_await meta_to_change(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  const auto standing = co_await authority::our_standing(state, ns, *meta);
  if (!standing) co_return fail(AppError::permission_denied("only the people running this server can remove members"));
  // Only a whole id: the entry deleted below is named by it, and a short or
  // empty one would otherwise reach other members' entries.
  const auto key = core::parse_public_key(member_id);
  if (!key) co_return fail(Error("that is not an account code"));
  // From here on the text is made from the parsed key and not from the input, so the comparisons
  // and both document keys use one spelling of the id.
  const std::string member = core::public_key_text(*key);
  // Both ids are tested because this device and this account are named separately, and either
  // would mean removing oneself.
  if (member == state.device_id() || member == state.account_id())
    co_return fail(Error("you can't remove yourself; leave the server instead"));
  // Standing that rests on a grant is limited: such an account can remove an ordinary member, but
  // not somebody admitted as owner or admin. Standing without a grant skips this check.
  if (standing->grant()) {
    const auto role = co_await authority::admitted_role(state, ns, *meta, member);
    if (role == schema::MemberRole::owner || role == schema::MemberRole::admin)
      co_return fail(AppError::permission_denied("only the server owner can remove somebody who helps run it"));
  }

  auto opened = authority::open_doc(authority::Stores::of(state.node()), ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  if (!*opened) co_return fail(AppError::not_found("server"));
  const platform::docs::Doc& doc = ***opened;
  const auto author = state.node().identity().author().id();
  // Notes when the removal was made and by which account, under a key built from the removed id.
  // Repeating the call writes this key again with a new time.
  const schema::RemovedMember removal{.removed_at = schema::now_millis(), .removed_by = state.account_id()};
  auto recorded = doc.set_bytes(author, as_bytes(schema::removed_member_key(member)),
                                as_bytes(formats::json::write(removal)));
  if (!recorded) co_return fail(std::move(recorded).error().context("recording member removal"));
  const std::string entry_key = schema::member_key(member);
  // Looks for an entry by this node's author alone. A member entry written by another author is
  // not touched here, which is why the removal mark above is needed as well.
  auto held = doc.get_exact(author, as_bytes(entry_key), false);
  if (!held) co_return fail(std::move(held).error().context("removing member"));
  // Finding no entry is not an error; the deletion is skipped and the keys are still rotated.
  if (*held) {
    auto deleted = doc.delete_key(author, as_bytes(entry_key));
    if (!deleted) co_return fail(std::move(deleted).error().context("removing member"));
  }
  // Run last and passed the removed id. A failure here fails the command although the mark and the
  // deletion stand; calling it again goes through the steps once more, rotation included.
  Status rotated = co_await p2p::channelkeys::rotate(state, ns, *meta, member);
  if (!rotated) co_return fail(std::move(rotated).error());
  co_return AppResult<void>();
}

// Stores the hand-over under the account it comes from, so a second one from the same account and
// author goes to the same key.
Task<AppResult<void>> write_handover(p2p::state::AppState& state, const NamespaceId& ns,
                                     const schema::Handover& handover) {
  // A server not held here takes no hand-over, and none is needed.
  auto written = write_entry(state, ns, schema::handover_key(handover.from_account), formats::json::write(handover),
                             "writing handover");
  if (!written) co_return fail(std::move(written).error());
  co_return AppResult<void>();
}

void register_member_commands(Handlers& h) {
  h.add("remove_member", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    auto member = QUOR_CO_TRY(c.args.get<std::string>("memberId"));
    // A Standard server's members are managed by its instance, so none of the peer-to-peer steps,
    // such as the removal mark or the key rotation, run on this path.
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      auto removed = co_await standard::members::remove(*state, on->record, std::move(member));
      if (!removed) co_return fail(removed.error());
      co_return std::string("null");
    }
    const auto ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto removed = co_await remove_member(*state, ns, member);
    if (!removed) co_return fail(removed.error());
    co_return std::string("null");
  });
  h.add("set_member_role", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    auto role = QUOR_CO_TRY(c.args.get<schema::MemberRole>("role"));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      // Role and account go on as given; the checks in set_member_role apply to private servers
      // alone.
      auto changed = co_await standard::members::set_role(*state, on->record, std::move(account), role);
      if (!changed) co_return fail(changed.error());
      co_return std::string("null");
    }
    const auto ns = QUOR_CO_TRY(std::move(routed).as_private());
    auto changed = co_await set_member_role(c.shell, *state, ns, account, role);
    if (!changed) co_return fail(changed.error());
    co_return std::string("null");
  });
  h.add("transfer_ownership", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    // Unlike the two commands above, this one has no Standard branch and goes straight to a
    // namespace.
    const auto ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    auto handed = co_await transfer_ownership(c.shell, *state, ns, account);
    if (!handed) co_return fail(handed.error());
    co_return std::string("null");
  });
}

}  // namespace quor::commands::server
