#include "src/p2p/sync/server_view.h"

#include "core/schema_dto.h"
#include "src/commands/server.h"
#include "src/events.h"
#include "src/p2p/state.h"

namespace quor::p2p::sync {

platform::runtime::Task<void> publish_server_view(const Context& ctx, const platform::docs::NamespaceId& ns,
                                                  const core::schema::ServerMeta& meta) {
  core::schema::dto::ServerView view;
  view.namespace_id = ns.to_string();
  view.name = meta.name;
  view.owner_node_id = meta.owner_node_id;
  view.owner_account = meta.owner_account;
  view.gated = meta.gated;
  view.created_at = meta.created_at;
  view.icon_hash = meta.icon_hash;
  view.icon_mime = meta.icon_mime;
  view.removed = co_await commands::server::we_are_removed(*ctx.state, ns);
  if (const auto host = ctx.state->server_host(view.namespace_id))
    view.host = core::schema::dto::HostInfo::from(*host);
  events::emit_server_updated(*ctx.app, view);
}

platform::runtime::Task<void> refresh_server_view(const Context& ctx, const platform::docs::NamespaceId& ns) {
  auto meta = co_await commands::server::read_server_meta(*ctx.state, ns);
  if (!meta || !*meta) co_return;
  co_await publish_server_view(ctx, ns, **meta);
}

}  // namespace quor::p2p::sync
