/*
 * Invites a friend to a server by writing a direct message that carries the server's ticket. The
 * steps run from checks to changes: friend, server details, removal, the right to administer, then
 * admission if the server is gated, and last the ticket and the message. Each failure ends the
 * call, so a refused invitation writes no message. The command resolves the server and the account
 * first, and wakes the conversation's sync once the message is written.
 */
#include "src/commands/friends/invite.h"

#include <utility>

#include "core/schema.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "src/commands/friends/dm.h"
#include "src/commands/handlers.h"
#include "src/commands/server/admission.h"
#include "src/commands/server/server.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

namespace quor::commands::friends {

namespace schema = core::schema;

platform::runtime::Task<error::AppResult<schema::dto::MessageView>> invite_friend(p2p::state::AppState& state,
                                                                                 const platform::docs::NamespaceId& ns,
                                                                                 std::string account) {
  // The friend is checked before anything of the server is read.
  if (auto known = check_friend(state, account); !known) co_return fail(std::move(known).error());
  // One reading serves both the details and the removal check below.
  p2p::authority::Reading reading(p2p::authority::Stores::of(state.node()), ns);
  auto meta = co_await server::read_server_meta(state, reading);
  if (!meta) co_return fail(std::move(meta).error());
  // A read that worked but found nothing is told apart from one that failed, so the page can say
  // that the details are still to come.
  if (!*meta) co_return fail("that server's details have not synced yet");
  // Whatever standing a removed member had, it went with the removal.
  auto refused = co_await server::refuse_if_removed(state, reading);
  if (!refused) co_return fail(std::move(refused).error());
  const bool may = co_await p2p::authority::may_administer(state, ns, **meta);
  if (!may)
    co_return fail(error::AppError::permission_denied("only a server's owner or an admin can invite people to it"));
  // Admission comes before the ticket is made, so a friend the gate would still turn away is never
  // sent one.
  if ((*meta)->gated) {
    // A gated server lets in only the admitted: the ticket alone would not.
    auto admitted = co_await server::admit_account(state, ns, account, schema::MemberRole::member);
    if (!admitted) {
      // Only a denied permission is reworded, since here it means this account cannot sign the
      // admission. Other errors pass unchanged.
      if (admitted.error().kind() == error::AppError::Kind::kPermissionDenied)
        co_return fail(error::AppError::permission_denied(
            "this server admits people by its owner's signature, and only they hold it"));
      co_return fail(std::move(admitted).error());
    }
  }
  auto ticket = p2p::invite::server_ticket(state.node(), ns);
  if (!ticket) co_return fail(std::move(ticket).error().context("generating the invitation"));
  schema::MessageEnvelope envelope;
  envelope.kind = schema::MessageKind::invite;
  envelope.text = "Come and join " + (*meta)->name;
  // Sets the attachments to an empty value instead of leaving them unset.
  envelope.attachments.emplace();
  envelope.invite = *std::move(ticket);
  // Copied now because the envelope is moved into the write below, while the answer still needs
  // the ticket.
  std::string ticket_text = *envelope.invite;
  auto sent = p2p::dm::write_envelope(state, account, std::move(envelope), std::nullopt);
  if (!sent) {
    // The half's own failures pass as they are; the write is named for what was written.
    const Error& error = sent.error();
    // Swaps the outer context: "writing message" around a cause becomes "writing invitation"
    // around the same cause. Without a cause to wrap, the error goes out as it came.
    if (error.message() == "writing message" && error.source())
      co_return fail(error.source()->context("writing invitation"));
    co_return fail(error);
  }
  // The ticket is put on the returned view here, so the page's copy of the message carries it.
  sent->invite = std::move(ticket_text);
  co_return *std::move(sent);
}

void register_invite_commands(Handlers& h) {
  h.add("invite_friend", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    // Called for its refusal alone: a friend who is not peer-to-peer stops the command before any
    // invitation work.
    QUOR_CO_TRY(route::friend_of(*state, account).as_private());
    auto sent = co_await invite_friend(*state, ns, account);
    if (!sent) co_return fail(std::move(sent).error());
    wake_soon(c.shell, account);
    co_return formats::json::write(*sent);
  });
}

}  // namespace quor::commands::friends
