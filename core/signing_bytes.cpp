/*
 * Builds a byte string by appending to one buffer: the constructor writes the tag, then each
 * chained call adds its field, so the order of calls is part of the result.
 */
#include "core/signing_bytes.h"

namespace quor::core {

SigningBytes::SigningBytes(std::string_view tag) {
  bytes_.reserve(128);
  raw(as_bytes(tag));
}

SigningBytes& SigningBytes::raw(ByteView b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

SigningBytes& SigningBytes::text(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  return raw(as_bytes(s));
}

SigningBytes& SigningBytes::u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

// Most significant byte first on any machine: 258 becomes 00 00 01 02.
SigningBytes& SigningBytes::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

SigningBytes& SigningBytes::byte(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

}  // namespace quor::core
