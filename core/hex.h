// Hexadecimal text of bytes: written in lower case, read in either case.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quor::core {

std::string hex_encode(ByteView bytes);

// Whether `text` is exactly what hex_encode writes for `bytes`, without
// writing it.
bool hex_equals(ByteView bytes, std::string_view text);

// None when the text has an odd length or a character that is not a hex digit.
std::optional<Bytes> hex_decode(std::string_view text);

// Decodes into exactly N bytes; none for any other length.
bool hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_decode_array(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!hex_decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace quor::core
