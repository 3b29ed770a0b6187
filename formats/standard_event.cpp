/*
 * Reads event-stream text into frames, and builds a single event from its kind's position and an
 * already buffered payload.
 */
#include "formats/standard_event.h"

namespace quor::formats {

Result<core::standard::Frame> read_standard_frame(std::string_view text) {
  return json::read<core::standard::Frame>(text);
}

Result<core::standard::Event> read_standard_event(std::size_t kind, const json::Content& payload) {
  return json::alternative_from_content<core::standard::Event>(kind, payload);
}

}  // namespace quor::formats
