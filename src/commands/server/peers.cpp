// Who is reachable in a server, as the page shows it: the peers connected
// here (a Standard server's online members), the peers its VPS host
// reports, and a Standard server's storage.
#include <string>
#include <utility>

#include "formats/json/record.h"
#include "formats/standard_records.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/call.h"
#include "src/standard/servers.h"

namespace quor::commands::server {

void register_peer_commands(Handlers& h) {
  h.add("list_connected_peers", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
      co_return formats::json::write(standard::call::connected(*state, on->record));
    }
    const auto ns = QUOR_CO_TRY(std::move(routed).as_private());
    co_return formats::json::write(state->namespace_peer_ids(ns.to_string()));
  });
  h.add("list_host_peers", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    auto ns = std::move(routed).as_private();
    if (!ns) co_return std::string("[]");  // a Standard server has no VPS host
    co_return formats::json::write(state->host_peer_ids(ns->to_string()));
  });
  h.add("server_storage", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    // Only a Standard instance counts storage.
    const auto* on = std::get_if<route::Server::Standard>(&routed.value());
    if (!on) co_return std::string("null");
    auto used = co_await standard::servers::usage(*state, on->record);
    if (!used) co_return fail(std::move(used).error());
    co_return formats::json::write(*used);
  });
}

}  // namespace quor::commands::server
