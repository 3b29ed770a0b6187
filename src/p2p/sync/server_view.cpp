/*
 * Builds a server's view from its metadata and sends it to the page; a refresh reads the metadata
 * first, then takes the same path.
 */
#include "src/p2p/sync/server_view.h"

#include "core/schema_dto.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/p2p/state/state.h"

namespace quor::p2p::sync {

platform::runtime::Task<void> publish_server_view(const Context& ctx, const platform::docs::NamespaceId& ns,
                                                  const core::schema::ServerMeta& meta) {
  const auto view = co_await commands::server::server_view(*ctx.state, ns, meta, "");
  events::emit_server_updated(*ctx.app, view);
}

platform::runtime::Task<void> refresh_server_view(const Context& ctx, const platform::docs::NamespaceId& ns) {
  auto meta = co_await commands::server::read_server_meta(*ctx.state, ns);
  // A failed read ends like absent metadata: no event goes out, and the caller is not told.
  if (!meta || !*meta) co_return;
  co_await publish_server_view(ctx, ns, **meta);
}

}  // namespace quor::p2p::sync
