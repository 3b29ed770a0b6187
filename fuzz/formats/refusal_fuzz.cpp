// The refusals a Standard instance and the registry answer take any bytes;
// the first byte picks which. One that reads writes back to text that
// reads the same.
#include <cstdint>

#include "formats/registry_service.h"
#include "formats/standard_records.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2)
    quor::fuzz::round_trip<quor::core::standard::Refusal>(text);
  else
    quor::fuzz::round_trip<quor::registry::Refusal>(text);
  return 0;
}
