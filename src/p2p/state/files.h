// Setting aside a file of the application state that cannot be read, with
// the warning that tells the user where it went.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace quor::p2p::state {

// Moves a file that exists but cannot be read or parsed out of the way as
// "<name>.unreadable-<ms>" (files::move_aside), so the next save does not
// destroy what the user had, and logs a warning naming the problem and the
// new path. Answers the new path.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path, const Error& problem);

}  // namespace quor::p2p::state
