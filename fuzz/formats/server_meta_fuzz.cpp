// A server's metadata, as its document holds it, takes any bytes; metadata
// that reads writes back to text that reads the same.
#include <cstdint>

#include "formats/schema.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::fuzz::round_trip<quor::core::schema::ServerMeta>(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
