// Files of Standard channels fetched from their instance in the background:
// checked against their id, opened with the channel's key when sealed, and
// put where the blob commands chose, with progress and the outcome told to
// the windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/schema_channel.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/standard/registry.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::files {

// Where a download of a file of that name goes.
using Destination = std::function<std::filesystem::path(std::string_view filename)>;

// What the instance sends for the attachment: its size, plus a tag for every
// started piece when sealed (one at least).
std::uint64_t wire_length(const core::schema::Attachment& attachment);

// Starts fetching the file of `file_id` that a message of the server carried
// and answers at once; what cannot start is the answer. The outcome arrives
// as "blob-download-complete" or "blob-download-failed".
platform::runtime::Task<error::AppResult<void>> download(p2p::state::AppState& state, ServerRecord server,
                                                         std::string file_id, Destination destination);

}  // namespace quor::standard::files
