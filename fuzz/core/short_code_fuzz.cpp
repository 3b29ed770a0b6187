// A parsed code is ten alphabet characters and reads back from its own
// display form and link.
#include <cstdlib>

#include "core/registry.h"

using quor::core::registry::ShortCode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto code = ShortCode::parse({reinterpret_cast<const char*>(data), size});
  if (!code) return 0;
  if (code->text().size() != 10 || code->text().find_first_not_of(ShortCode::kAlphabet) != std::string::npos) {
    std::abort();
  }
  if (ShortCode::parse(code->display()) != code || ShortCode::parse(code->link()) != code) std::abort();
  return 0;
}
