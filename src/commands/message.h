// What the message commands and the sync of received messages read of a
// channel: its deletions, whether one message is deleted, and a message's
// content opened, sealed or plain.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/schema_channel.h"
#include "platform/docs/keys.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::message {

using platform::docs::NamespaceId;
using platform::runtime::Task;

// Message id to the writers of the deletions that name it, across the
// server's conversation documents in their order, repeats kept.
using Redactions = std::map<std::string, std::vector<std::string>, std::less<>>;

// Fails with "reading deletions" when a document cannot be queried and
// "reading a deletion" when one of its entries cannot be read.
Task<error::AppResult<Redactions>> redactions(p2p::state::AppState& state, const NamespaceId& ns,
                                              std::string_view channel);

// Whether the message `writer` wrote is deleted: by the writer, or by another
// device of the same account. Deletions that cannot be read count as none.
Task<bool> is_redacted(p2p::state::AppState& state, const NamespaceId& ns, std::string_view channel,
                       std::string_view message_id, std::string_view writer);

// The envelope of a message's content: opened with the channel key when it is
// sealed, read as it is otherwise, though never in a private channel. None
// when it cannot be opened or read.
Task<std::optional<core::schema::MessageEnvelope>> open_message(p2p::state::AppState& state, const NamespaceId& ns,
                                                                std::string_view channel, ByteView content);

}  // namespace quor::commands::message
