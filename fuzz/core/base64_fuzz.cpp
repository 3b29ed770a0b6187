// The strict readers accept exactly the texts the writer makes, so every
// accepted text must come back unchanged.
#include <cstdlib>

#include "core/base64.h"

using namespace quor::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe}) {
    for (auto padding : {Base64Padding::padded, Base64Padding::unpadded}) {
      auto bytes = base64_decode(text, alphabet, padding);
      if (bytes && base64_encode(*bytes, alphabet, padding) != text) std::abort();
    }
  }
  return 0;
}
