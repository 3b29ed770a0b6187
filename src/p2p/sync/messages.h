// Received channel messages and deletions: whether a message may be shown
// (not deleted, written by somebody allowed to, not after its writer was
// removed), its content opened, and whether a deletion's writer could delete.
#pragma once

#include <string>
#include <string_view>

#include "core/schema_keys.h"
#include "src/p2p/sync/handler.h"

namespace quor::p2p::sync {

// `body`: the entry's content, when the caller holds it already.
Task<bool> handle_message(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                          const core::schema::MessageKey& key, bool backfill, const Bytes* body = nullptr);
Task<bool> handle_redaction(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                            const std::string& message_id);

// Announces the deletion unless the message is held here and `deleter` may
// not delete it (neither its writer nor a device of the writer's account).
Task<void> apply_redaction(const Context& ctx, const NamespaceId& ns, std::string_view channel,
                           std::string_view message_id, std::string_view deleter);

}  // namespace quor::p2p::sync
