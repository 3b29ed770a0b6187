// Files the page hands over in base64 pieces: an upload collects them in a
// scratch file until a finish sends it or a cancel drops it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/error.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::commands::blob {

// One piece holds at most 8 MiB decoded, an upload 512 MiB; both inclusive.
inline constexpr std::uint64_t kChunkLimit = 8'388'608;
inline constexpr std::uint64_t kUploadLimit = 536'870'912;

// Opens an upload under the cleaned name, with the given media type unless
// it is blank (then guessed from the name); answers its id.
error::AppResult<std::string> begin_attachment(p2p::state::AppState& state, std::string_view filename,
                                               const std::optional<std::string>& mime);

// Appends one piece and answers the bytes received so far. An unreadable
// piece leaves the upload as it was; one too large, or one that would take
// the upload past its limit, ends it.
error::AppResult<std::uint64_t> push_attachment_chunk(p2p::state::AppState& state, std::string_view upload_id,
                                                      std::string_view base64);

}  // namespace quor::commands::blob
