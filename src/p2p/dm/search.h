// Searching one direct conversation as this device holds it: both halves
// read newest first, each stopping once it has given what is still wanted.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "core/schema_dto.h"
#include "platform/runtime/task.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::dm {

using platform::runtime::Task;

// Whether a message is one the search looks for.
using MessageMatch = std::function<bool(const core::schema::dto::MessageView&)>;

// The conversation's messages that `wanted` accepts, at most `free`, newest
// first (equal times by id, descending). Deleted and unreadable messages
// and halves not held here are passed over; nothing fails.
Task<std::vector<core::schema::dto::MessageView>> search_conversation(const state::AppState& state,
                                                                      std::string_view account,
                                                                      const MessageMatch& wanted, std::size_t free);

}  // namespace quor::p2p::dm
