#include "core/standard.h"

#include <algorithm>

namespace quor::core::standard {

bool ServerId::is_standard(std::string_view text) {
  return text.size() > 3 && text.starts_with("std-");
}

Result<ServerId> ServerId::from_str(std::string_view text) {
  constexpr std::string_view kPrefix = "std-";
  if (text.size() != kPrefix.size() + 32 || !text.starts_with(kPrefix))
    return fail("not a Standard server id");
  std::string_view digits = text.substr(kPrefix.size());
  bool lower_hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!lower_hex) return fail("not a Standard server id");
  return ServerId(std::string(text));
}

}  // namespace quor::core::standard
