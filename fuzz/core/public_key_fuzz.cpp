// A parsed key must be a valid point and, read from hex, keep its text.
#include <cstdlib>

#include "core/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = quor::core::parse_public_key(text);
  if (!key) return 0;
  if (!quor::core::crypto::is_valid_point(*key)) std::abort();
  if (size == 64 && quor::core::public_key_text(*key) != text) std::abort();
  return 0;
}
