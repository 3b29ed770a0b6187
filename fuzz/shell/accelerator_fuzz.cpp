// A shortcut text from settings.json: refused, or read into exactly one of a
// key and a mouse button.
#include <cstdlib>
#include <string_view>

#include "platform/shell/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = quor::platform::shell::parse_accelerator(text);
  if (a && a->key.empty() == !a->button.has_value()) std::abort();
  return 0;
}
