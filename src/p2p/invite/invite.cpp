/*
 * Mints write tickets for server documents held on this node, writes invite records and uses into
 * them, and turns ticket text back into a document or its id. Functions that work on one held
 * document open it through `held`; the batch form asks the store for all ids in one call instead.
 * Failures travel back as results, in places with a context naming the step that failed.
 */
#include "src/p2p/invite/invite.h"

#include "core/schema_keys.h"
#include "core/unicode.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/node.h"

namespace quor::p2p::invite {
namespace {

namespace docs = platform::docs;

// Keeps two outcomes apart: an error while opening passes up unchanged, while an open that finds
// nothing becomes "server not found".
Result<docs::Doc> held(const P2pNode& node, const NamespaceId& ns) {
  auto doc = QUOR_TRY(authority::open_doc(authority::Stores::of(node), ns));
  if (!doc) return fail("server not found");
  return **doc;
}

}  // namespace

Result<std::string> server_ticket(const P2pNode& node, const NamespaceId& ns) {
  const docs::Doc doc = QUOR_TRY(held(node, ns));
  auto ticket = QUOR_TRY(doc.share(docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kRelayAndAddresses));
  return ticket.to_string();
}

std::vector<Result<std::string>> server_tickets(const P2pNode& node, std::span<const NamespaceId> ids) {
  std::vector<Result<std::string>> out;
  out.reserve(ids.size());
  const auto stores = authority::Stores::of(node);
  auto tickets = stores.docs ? stores.docs->share(ids, docs::CapabilityKind::kWrite, docs::AddrInfoOptions::kRelayAndAddresses)
                             : fail("this device has no network");
  // One answer per id, in the order given. A failure of the whole batch is repeated for each id;
  // otherwise a bad id spoils only its own slot, so three ids with the second not held give
  // ticket, error, ticket.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!tickets)
      out.push_back(fail(tickets.error()));
    else if (!(*tickets)[i])
      out.push_back(fail(std::move((*tickets)[i]).error()));
    else
      out.push_back((*tickets)[i]->to_string());
  }
  return out;
}

Result<Imported> import_ticket(const P2pNode& node, std::string_view ticket) {
  auto parsed = docs::DocTicket::parse(core::trim_white_space(ticket));
  if (!parsed) return fail(std::move(parsed).error().context("invalid invite ticket"));
  // Only the capability is taken up here. The ticket's peers are handed back for the caller to
  // sync with.
  auto doc = QUOR_TRY(node.stores().first->import_capability(parsed->capability));
  return Imported{.doc = std::move(doc), .peers = std::move(parsed->nodes)};
}

Result<NamespaceId> namespace_of(std::string_view ticket) {
  auto parsed = docs::DocTicket::parse(core::trim_white_space(ticket));
  if (!parsed) return fail(std::move(parsed).error().context("invalid ticket"));
  return parsed->namespace_of();
}

Status write_invite(const P2pNode& node, const NamespaceId& ns, const core::schema::InviteRecord& invite) {
  const docs::Doc doc = QUOR_TRY(held(node, ns));
  const std::string json = formats::json::write(invite);
  // Written under this node's author, so copies of the invite from other devices stay beside it
  // and are merged on reading.
  auto written = doc.set_bytes(node.identity().author().id(), as_bytes(core::schema::invite_key(invite.id)), as_bytes(json));
  if (!written) return fail(std::move(written).error().context("writing invite"));
  return ok();
}

Status record_use(const P2pNode& node, const NamespaceId& ns, std::string_view invite, std::string_view account,
                  std::string_view device) {
  const docs::Doc doc = QUOR_TRY(held(node, ns));
  const core::schema::InviteUse use{.at = core::schema::now_millis(), .device = std::string(device)};
  const std::string json = formats::json::write(use);
  // The account is part of the key, so a repeated use by one account does not count twice against
  // the invite's limit.
  auto written = doc.set_bytes(node.identity().author().id(), as_bytes(core::schema::invite_use_key(invite, account)),
                               as_bytes(json));
  if (!written) return fail(std::move(written).error().context("recording invite use"));
  return ok();
}

}  // namespace quor::p2p::invite
