// "quor:id/" friend codes take any text; a code that reads names an account
// and a device that read back the same from their canonical text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/public_key.h"
#include "src/p2p/friending/friending.h"

namespace friending = quor::p2p::friending;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto code = friending::parse_code(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!code) return 0;
  const std::string canonical =
      std::string(friending::kCodePrefix) + code->account + "/" + quor::core::public_key_text(code->device);
  auto again = friending::parse_code(canonical);
  if (!again || again->account != code->account || !(again->device == code->device)) std::abort();
  return 0;
}
