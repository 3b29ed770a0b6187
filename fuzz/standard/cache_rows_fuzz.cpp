// The Standard cache's rows take any bytes, as a damaged database file
// could hold; the first byte picks the table. A row that reads writes back
// to text that reads the same.
#include <cstdint>

#include "fuzz/round_trip.h"
#include "src/standard/cache_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using quor::fuzz::round_trip;
  namespace standard = quor::core::standard;
  switch (data[0] % 6) {
    case 0: round_trip<standard::Server>(text); break;
    case 1: round_trip<standard::Channel>(text); break;
    case 2: round_trip<standard::Member>(text); break;
    case 3: round_trip<standard::Message>(text); break;
    case 4: round_trip<standard::Reaction>(text); break;
    default: round_trip<quor::standard::cache::KnownFile>(text); break;
  }
  return 0;
}
