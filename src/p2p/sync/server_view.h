// The page's record of a server (its metadata, its host, whether this account
// was removed), sent with "server-updated" whenever one of them changes.
#pragma once

#include "core/schema.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/p2p/sync/context.h"

namespace quor::p2p::sync {

platform::runtime::Task<void> publish_server_view(const Context& ctx, const platform::docs::NamespaceId& ns,
                                                  const core::schema::ServerMeta& meta);
// Publishes the view of the metadata that counts now; nothing without one.
platform::runtime::Task<void> refresh_server_view(const Context& ctx, const platform::docs::NamespaceId& ns);

}  // namespace quor::p2p::sync
