#include "core/schema.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/hex.h"

namespace quor::core::schema {

std::uint64_t millis_at(std::chrono::system_clock::time_point instant) {
  const auto since = instant.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_millis() { return millis_at(std::chrono::system_clock::now()); }

std::string random_id() { return hex_encode(crypto::random_array<16>()); }

std::string message_id_from(std::optional<std::string_view> proposed) {
  const auto usable = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  if (!proposed || proposed->empty() || proposed->size() > 64 ||
      !std::all_of(proposed->begin(), proposed->end(), usable)) {
    return random_id();
  }
  return std::string(*proposed);
}

}  // namespace quor::core::schema
