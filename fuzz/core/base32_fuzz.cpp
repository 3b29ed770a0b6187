// An accepted text must be the writer's text of its bytes, letter case aside.
#include <cctype>
#include <cstdlib>

#include "core/base32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = quor::core::base32_decode(text);
  if (!bytes) return 0;
  const std::string again = quor::core::base32_encode(*bytes);
  if (again.size() != text.size()) std::abort();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != again[i]) std::abort();
  }
  return 0;
}
