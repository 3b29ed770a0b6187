// The profile commands: the user's name and picture, stored through the
// application state and spread to servers and friends, and any avatar blob
// as a data URL the page can show.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/runtime/task.h"
#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}
namespace quor::commands {
class Handlers;
}

namespace quor::commands::identity {

// How long a picture held by another device is waited for; past it the page
// shows no picture rather than waiting on a device that may never answer.
inline constexpr std::chrono::seconds kAvatarFetchWait{30};

// "data:{type};base64,{bytes}" of the blob `hash` names, fetched from
// `from_node` when it is not held here. None when it cannot be had within
// `wait` or is larger than a picture may be (8 MiB).
platform::runtime::Task<error::AppResult<std::optional<std::string>>> avatar_data_url(
    p2p::state::AppState& state, std::string hash, std::optional<std::string> from_node,
    std::optional<std::string> mime_hint, std::chrono::steady_clock::duration wait = kAvatarFetchWait);

void register_profile_commands(Handlers& handlers);

}  // namespace quor::commands::identity
