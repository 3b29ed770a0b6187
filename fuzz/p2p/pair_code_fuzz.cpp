// "quor-pair:" codes take any text; a code that decodes encodes to one that
// decodes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/p2p/pairing/code.h"

namespace pairing = quor::p2p::pairing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto ticket = pairing::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ticket) return 0;
  auto again = pairing::decode(pairing::encode(*ticket));
  if (!again || !(*again == *ticket)) std::abort();
  return 0;
}
