// A server a friend's card shares takes any bytes; one that reads writes
// back to text that reads the same.
#include <cstdint>

#include "formats/friend_card.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor::fuzz::round_trip<quor::p2p::friends::SharedServer>(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
