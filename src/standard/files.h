// Files of Standard servers' channels: stored on the instance under the
// BLAKE3 hash of the bytes it holds (sealed here first in a private channel),
// then posted as a file message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/bytes.h"
#include "core/result.h"
#include "core/schema_dto.h"
#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/standard/registry.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard {
class Standard;
}

namespace quor::standard::files {

// The folder of scratch files in the data directory.
inline constexpr std::string_view kScratchDir = "standard-files";

// A file to post: its bytes, or the file on disk that holds them.
struct Outgoing {
  std::variant<Bytes, std::filesystem::path> source;
  std::string filename;
  std::string mime;
  std::optional<std::string> text;  // the caption
  std::optional<std::string> attribution;
  std::optional<std::string> client_id;
};

// Creates the folder when missing. Private to the user: its files hold
// plain text on their way in and out.
Result<std::filesystem::path> scratch_dir(const Standard& standard);

// A fresh scratch file name: 128 random bits as 32 lower-case hex digits.
std::string scratch_name();

// Stores the file on the instance (not again when it holds those bytes
// already) and posts it to the channel as a file message; answers the
// attachment with the file's own size.
platform::runtime::Task<error::AppResult<core::schema::dto::Attachment>> upload(p2p::state::AppState& state,
                                                                               ServerRecord record,
                                                                               std::string channel_id,
                                                                               Outgoing file);

}  // namespace quor::standard::files
