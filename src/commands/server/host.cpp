// Where a peer-to-peer server is hosted: its owner binds it to a VPS host
// and takes it back, and anybody in it asks the recorded host how it is.
#include <string>
#include <utility>

#include "formats/replies.h"
#include "formats/schema_dto.h"
#include "platform/shell/shell.h"
#include "src/commands/handlers.h"
#include "src/commands/server/host.h"
#include "src/commands/server/server.h"
#include "src/p2p/host/bind.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/route.h"

namespace quor::commands::server {
namespace {

using error::AppError;
using error::AppResult;

// The server as the page shows it after its host changed; its metadata must
// still be here.
Task<Reply> hosted_view(p2p::state::AppState& state, const NamespaceId& ns) {
  auto meta = co_await read_server_meta(state, ns);
  if (!meta) co_return fail(std::move(meta).error());
  if (!*meta) co_return fail(AppError::not_found("server"));
  const auto view = co_await server_view(state, ns, **meta, "");
  co_return formats::json::write(view);
}

}  // namespace

void register_host_commands(Handlers& h) {
  h.add("bind_server_host", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const NamespaceId ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto code = QUOR_CO_TRY(c.args.get<std::string>("code"));
    auto executor = co_await platform::runtime::current_executor();
    auto ctx = p2p::sync::Context::of(c.shell, executor);
    if (!ctx) co_return fail(Error("the application is still starting"));
    auto bound = co_await p2p::host::bind(*ctx, ns, code);
    if (!bound) co_return fail(std::move(bound).error());
    co_return co_await hosted_view(*state, ns);
  });
  h.add("unbind_server_host", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    const NamespaceId ns = QUOR_CO_TRY(server_namespace(*state, c));
    auto unbound = co_await p2p::host::unbind(*state, ns);
    if (!unbound) co_return fail(std::move(unbound).error());
    co_return co_await hosted_view(*state, ns);
  });
  h.add("server_host_status", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = QUOR_CO_TRY(route::server(*state, id));
    auto ns = std::move(routed).as_private();
    if (!ns) co_return std::string("null");  // a Standard server has no VPS host
    co_return formats::encode_host_status(co_await p2p::host::status(*state, *ns));
  });
}

}  // namespace quor::commands::server
