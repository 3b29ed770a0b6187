// Emoji reactions on channel messages of a peer-to-peer server: one entry per
// device, message and emoji in the server's conversation, so no device can
// change another's; and the page's commands that add, remove and list them.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "platform/docs/docs.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands {
class Handlers;
}

namespace quor::commands::reaction {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// Reactions gathered from documents: by message id, then emoji (both in byte
// order), the reacting devices in reading order. Channels and direct
// conversations read them alike.
class ReactionTally {
 public:
  // Adds the reaction entries of `doc` under `prefix`. Fails with "listing
  // reactions" or "reading reaction entry"; what was read before stays.
  error::AppResult<void> add(const platform::docs::Doc& doc, std::string_view prefix);
  std::vector<core::schema::dto::MessageReactions> take() &&;

 private:
  std::map<std::string, std::map<std::string, std::vector<std::string>>> found_;
};

// Writes this device's reaction entry, the one byte 0x01. Fails with
// "writing reaction".
error::AppResult<void> write_reaction(const platform::docs::Doc& doc, const platform::docs::AuthorId& me,
                                      std::string_view channel, std::string_view message, std::string_view emoji);

// Empties this device's entry under exactly `key` where there is one: emptying
// a key never written would still be an entry every reader syncs. Fails with
// "removing reaction".
error::AppResult<void> take_back_reaction(const platform::docs::Doc& doc, const platform::docs::AuthorId& me,
                                          std::string_view key);

// The reactions in the documents, of one message or of the whole channel:
// by message id, then emoji (both in byte order), the reacting devices in
// reading order. Fails with "listing reactions" or "reading reaction entry".
error::AppResult<std::vector<core::schema::dto::MessageReactions>> collect_reactions(
    std::span<const platform::docs::Doc> docs, std::string_view channel, std::optional<std::string_view> message);

// The emoji must be usable (the command checks it before routing).
Task<error::AppResult<void>> add_reaction(p2p::state::AppState& state, const NamespaceId& ns,
                                          std::string_view channel, std::string_view message,
                                          std::string_view emoji);
// Takes this device's reaction back from every document that holds it.
Task<error::AppResult<void>> remove_reaction(p2p::state::AppState& state, const NamespaceId& ns,
                                             std::string_view channel, std::string_view message,
                                             std::string_view emoji);

// add_reaction, remove_reaction, list_reactions, list_message_reactions.
void register_commands(Handlers& handlers);

}  // namespace quor::commands::reaction
