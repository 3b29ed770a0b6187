// The byte strings that signatures and hashed derivations cover: an ASCII tag
// without length, then fields in a fixed binary layout, so that no two
// different records ever produce the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"

namespace quor::core {

class SigningBytes {
 public:
  explicit SigningBytes(std::string_view tag);

  // A text: its byte length as 4 bytes big-endian, then its bytes.
  SigningBytes& text(std::string_view s);
  SigningBytes& u64(std::uint64_t v);
  SigningBytes& u32(std::uint32_t v);
  SigningBytes& byte(std::uint8_t v);
  // Absent values are all 0xFF bytes of the field's width.
  SigningBytes& optional_u64(std::optional<std::uint64_t> v) { return u64(v.value_or(UINT64_MAX)); }
  SigningBytes& optional_u32(std::optional<std::uint32_t> v) { return u32(v.value_or(UINT32_MAX)); }
  SigningBytes& raw(ByteView b);

  const Bytes& bytes() const& { return bytes_; }
  Bytes bytes() && { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace quor::core
