// Received channel messages and deletions: whether a message may be shown
// (not deleted, written by somebody allowed to, not after its writer was
// removed), its content opened, and whether a deletion's writer could delete.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/schema_keys.h"
#include "src/p2p/sync/handler.h"

namespace quor::p2p::sync {

// `body`: the entry's content, when the caller holds it already.
Task<bool> handle_message(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                          const core::schema::MessageKey& key, bool backfill, const Bytes* body = nullptr);

// A message of a run handed on together; see handle_messages.
struct ArrivedMessage {
  const Entry* entry = nullptr;  // not empty
  core::schema::MessageKey key;
  bool backfill = false;
  const Bytes* body = nullptr;  // its content, when the caller holds it already
};

// Messages of one channel, in their order, each as handle_message would:
// what they are judged by (the channel's standing and deletions, its keys)
// is read once for the run, not once a message, so a member back after an
// absence sees its thousand missed messages sooner.
Task<void> handle_messages(const Context& ctx, const NamespaceId& ns, std::span<const ArrivedMessage> run);
Task<bool> handle_redaction(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                            const std::string& message_id);

// Announces the deletion unless the message is held here and `deleter` may
// not delete it (neither its writer nor a device of the writer's account).
Task<void> apply_redaction(const Context& ctx, const NamespaceId& ns, std::string_view channel,
                           std::string_view message_id, std::string_view deleter);

}  // namespace quor::p2p::sync
