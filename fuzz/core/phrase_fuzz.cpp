// A typed phrase that reads gives a key whose own phrase reads to the same key.
#include <cstdlib>

#include "core/master.h"

using quor::core::master::MasterKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto key = MasterKey::from_phrase({reinterpret_cast<const char*>(data), size});
  if (!key) return 0;
  auto again = MasterKey::from_phrase(key->phrase());
  if (!again || again->secret() != key->secret()) std::abort();
  return 0;
}
