// A decoded host code encodes to a text that decodes to the same code.
#include <cstdlib>

#include "formats/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto code = quor::formats::decode_host_code({reinterpret_cast<const char*>(data), size});
  if (!code) return 0;
  auto again = quor::formats::decode_host_code(quor::formats::encode_host_code(*code));
  if (!again || *again != *code) std::abort();
  return 0;
}
