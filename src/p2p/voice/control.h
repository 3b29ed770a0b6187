// The control stream of a voice connection: each frame is a 4-byte
// little-endian length and that many bytes of compact JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "formats/voice.h"
#include "platform/net/stream.h"
#include "platform/runtime/task.h"

namespace quor::p2p::voice {

// A reader takes bodies up to this size, inclusive; a longer length ends
// the stream.
inline constexpr std::uint32_t kControlLimit = 65'536;

// The length and the body, as they travel.
Result<Bytes> frame_control(const Control& frame);
platform::runtime::Task<Status> write_control(platform::net::SendStream& stream, const Control& frame);
// The next frame that decodes; frames that do not are skipped with a
// warning, written once a minute for `peer` (its device id text) however
// many it sends. None when the stream ends, fails or announces an oversized
// body. A body is held as it arrives, not as long as it is announced.
platform::runtime::Task<std::optional<Control>> read_control(platform::net::RecvStream& stream,
                                                             const std::string& peer);

}  // namespace quor::p2p::voice
