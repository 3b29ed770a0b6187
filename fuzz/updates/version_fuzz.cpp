// Version texts from a release manifest: refused or read, and precedence
// between any two read ones is a total order.
#include <compare>
#include <cstdlib>
#include <string_view>

#include "src/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace semver = quor::semver;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cut = text.find('\n');
  auto a = semver::parse(text.substr(0, cut));
  if (cut == std::string_view::npos || !a) return 0;
  auto b = semver::parse(text.substr(cut + 1));
  if (!b) return 0;
  if (semver::compare(*a, *a) != 0) std::abort();
  auto ab = semver::compare(*a, *b), ba = semver::compare(*b, *a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  return 0;
}
