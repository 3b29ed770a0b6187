// last_seen.json takes any bytes; a table that reads writes back to text
// that reads the same.
#include <cstdint>

#include "formats/last_seen.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::fuzz::round_trip<quor::formats::last_seen::LastSeen::Map>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
