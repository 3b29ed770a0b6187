// Messages and reactions of Standard servers' channels, through their
// instance in this account's name. Nothing here raises an event: what the
// instance accepts comes back through its stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schema_channel.h"
#include "core/schema_dto.h"
#include "core/standard_records.h"

#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::messages {

// The instance decides who may; the cached copy goes when its event comes.
// The cached channel, else the instance's (whose list then replaces the
// cached one); "that channel" when neither has it.
platform::runtime::Task<error::AppResult<core::standard::Channel>> channel(p2p::state::AppState& state,
                                                                          ServerRecord record,
                                                                          std::string channel_id);

// Posts the message under the id proposed (when usable) and caches the
// instance's copy. Content for a private channel is sealed here under the
// channel's current key, and only the files it uses go in the clear. The
// reply is `reply_id`, else the envelope's own.
platform::runtime::Task<error::AppResult<void>> send(p2p::state::AppState& state, ServerRecord record,
                                                     core::standard::Channel channel,
                                                     core::schema::MessageEnvelope envelope,
                                                     std::optional<std::string> reply_id,
                                                     std::optional<std::string> client_id);

// A text message to a channel found as channel() finds it; every mention
// given is sent.
platform::runtime::Task<error::AppResult<void>> send_text(p2p::state::AppState& state, ServerRecord record,
                                                          std::string channel_id, std::string text,
                                                          std::optional<core::schema::ReplyRef> reply,
                                                          std::optional<std::string> client_id,
                                                          std::optional<std::vector<core::schema::Mention>> mentions);

// A page of the channel's messages, oldest first, opened where sealed (those
// that do not open are left out). The cache answers when the instance cannot
// be reached, or refuses a server this account was removed from.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::MessageView>>> list(
    p2p::state::AppState& state, ServerRecord record, std::string channel_id,
    std::optional<core::schema::Before> before, std::uint32_t limit);

// Puts this account's reaction on a message, or takes it away.
platform::runtime::Task<error::AppResult<void>> react(p2p::state::AppState& state, ServerRecord record,
                                                      std::string message_id, std::string emoji, bool add);

// The channel's reactions grouped per message, from the cache when the
// instance cannot be reached or refuses a server this account was removed
// from.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::MessageReactions>>> reactions(
    p2p::state::AppState& state, ServerRecord record, std::string channel_id);

platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, ServerRecord record,
                                                       std::string message_id);

// Replaces the text of a message this account wrote, `text` already trimmed.
// A copy cached sealed goes back sealed, opened and sealed again here under
// the channel's current key; anything else travels as text. The instance's
// answer replaces the cached copy.
platform::runtime::Task<error::AppResult<void>> edit(p2p::state::AppState& state, ServerRecord record,
                                                     std::string message_id, std::string text);

}  // namespace quor::standard::messages
