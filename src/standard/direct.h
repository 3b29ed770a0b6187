// Direct conversations with friends on Standard instances: messages sealed
// here under the key the two accounts share, so the instance relays only
// ciphertext, and reactions on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "core/standard_records.h"
#include "formats/standard_file.h"
#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::conversations {

// How many messages a listing asks the instance for.
inline constexpr std::uint32_t kDirectListLimit = 200;

// "/v1/conversations/{account}" followed by the suffix.
std::string path(std::string_view account, std::string_view suffix);

// The message as the conversation shows it; none when the account is not a
// key, or the message does not open with the conversation's key into an
// envelope.
std::optional<core::schema::dto::MessageView> open(const p2p::state::AppState& state, std::string_view account,
                                                   const core::standard::DirectMessage& message);

// The newest messages in the instance's order; those that do not open are
// left out.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::MessageView>>> list(
    p2p::state::AppState& state, FriendRecord with);

// Sends the text as it is (neither trimmed nor refused when empty) under the
// id proposed when usable; the answer is the instance's copy, opened.
platform::runtime::Task<error::AppResult<core::schema::dto::MessageView>> send(p2p::state::AppState& state,
                                                                            FriendRecord with, std::string text,
                                                                            std::optional<std::string> client_id);

platform::runtime::Task<error::AppResult<void>> remove(p2p::state::AppState& state, FriendRecord with,
                                                       std::string message_id);

platform::runtime::Task<error::AppResult<void>> react(p2p::state::AppState& state, FriendRecord with,
                                                      std::string message_id, std::string emoji, bool add);

// The conversation's reactions grouped per message, then per emoji, both in
// order of first appearance, devices in the instance's order.
platform::runtime::Task<error::AppResult<std::vector<core::schema::dto::MessageReactions>>> reactions(
    p2p::state::AppState& state, FriendRecord with);

}  // namespace quor::standard::conversations
