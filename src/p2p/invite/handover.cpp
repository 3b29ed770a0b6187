/*
 * Packs this device's server records into handovers with fresh tickets, and on the receiving side
 * imports and records them and starts their sync. servers_for_handover collects the records first
 * and makes the tickets in one call; adopt_servers sends each unknown server through take_up and
 * then spawns its sync task. Both skip a server that fails and go on with the rest.
 */
#include "src/p2p/invite/handover.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/docs/keys.h"
#include "src/logging.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/sync/task.h"
#include "src/text.h"

namespace quor::p2p::invite {
namespace {

constexpr char kHandoverTarget[] = "quor::p2p::invite";

// Records one server from its handover; answers its namespace and the
// peers to sync with.
Result<Imported> take_up(state::AppState& state, const ServerHandover& server, const NamespaceId& ns) {
  // The import comes first, so a ticket that cannot be imported leaves no server record behind.
  auto imported = QUOR_TRY(import_ticket(state.node(), server.ticket));
  const std::string ns_text = ns.to_string();
  QUOR_TRY(state.remember_server(ns_text, server.owner_node_id));
  if (server.name) QUOR_TRY(state.remember_server_name(ns_text, *server.name));
  if (server.owner_account) QUOR_TRY(state.set_pinned_owner_account(ns_text, *server.owner_account));
  return imported;
}

}  // namespace

std::vector<ServerHandover> servers_for_handover(const state::AppState& state) {
  std::vector<ServerHandover> out;
  const auto records = state.server_records();
  if (!records) return out;
  // Points into `records`, which must stay alive and unchanged until the loop below is done.
  // `packing` and `ids` grow together: if B of A, B and C has no usable id, both hold A and C, and
  // tickets[1] belongs to C.
  std::vector<const state::ServerRecord*> packing;
  std::vector<NamespaceId> ids;
  for (const auto& record : *records) {
    // This device's own records name documents to look up, not keys to trust.
    const auto ns = lookup_namespace(record.namespace_id);
    if (!ns) continue;
    packing.push_back(&record);
    ids.push_back(*ns);
  }
  std::vector<Result<std::string>> tickets = server_tickets(state.node(), ids);
  for (std::size_t i = 0; i < packing.size(); ++i) {
    const state::ServerRecord& record = *packing[i];
    if (!tickets[i]) {
      logging::warn(kHandoverTarget, "could not pack this server for the new device",
                    {{"namespace_id", record.namespace_id}, {"err", tickets[i].error().chain()}});
      continue;
    }
    out.push_back({*std::move(tickets[i]), record.name, record.owner_node_id, record.owner_account});
  }
  return out;
}

platform::runtime::Task<std::size_t> adopt_servers(platform::shell::Shell& app, state::AppState& state,
                                                   std::vector<ServerHandover> servers) {
  // Read once before the loop; a list that cannot be read counts as empty, so each server is then
  // tried.
  const std::vector<std::string> known = state.known_servers().value_or(std::vector<std::string>{});
  const auto executor = co_await platform::runtime::current_executor();
  const auto ctx = sync::Context::of(app, executor);
  std::size_t taken = 0;
  for (const ServerHandover& server : servers) {
    // The namespace is read from the ticket before anything is imported, so a known server is
    // passed over without touching its document or record.
    auto ns = namespace_of(text::trim(server.ticket));
    if (!ns) {
      logging::warn(kHandoverTarget, "could not take up a server that came with the account",
                    {{"err", ns.error().context("invalid invite ticket").chain()}});
      continue;
    }
    if (std::find(known.begin(), known.end(), ns->to_string()) != known.end()) continue;
    auto imported = take_up(state, server, *ns);
    if (!imported) {
      logging::warn(kHandoverTarget, "could not take up a server that came with the account",
                    {{"err", imported.error().chain()}});
      continue;
    }
    // Runs after take_up, so the task finds the document imported and the server recorded. Without
    // a context no task is started here, yet the server still counts as taken up.
    if (ctx) sync::spawn_message_sync_task(*ctx, *ns, std::move(imported->peers));
    ++taken;
  }
  co_return taken;
}

}  // namespace quor::p2p::invite
