// The relay address a user types or a VPS host reports.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = quor::settings::parse_relay_url(text);
  if (url && *url) {
    // An accepted address reads back as itself.
    auto again = quor::settings::parse_relay_url((*url)->href);
    if (!again || !*again || (*again)->href != (*url)->href) std::abort();
    if ((*url)->scheme != "http" && (*url)->scheme != "https") std::abort();
  }
  return 0;
}
