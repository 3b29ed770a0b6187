/*
 * Converts between bytes and base32 text by passing bits through a small accumulator, 8 in and 5
 * out when encoding and the reverse when decoding. Apart from letter case, decoding accepts just
 * the text that encoding would produce.
 */
#include "core/base32.h"

#include <cstdint>

namespace quor::core {
namespace {

constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Lengths mod 8 that whole bytes produce: 0, 2, 4, 5 and 7 characters.
bool possible_length(std::size_t n) {
  switch (n % 8) {
    case 1:
    case 3:
    case 6:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string base32_encode(ByteView bytes) {
  std::string out;
  // Rounds up: one byte needs (8 + 4) / 5 = 2 characters.
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kDigits[(acc >> bits) & 31];
    }
    // Drops the bits already written, so the accumulator cannot overflow on long input.
    acc &= (1u << bits) - 1;
  }
  // Pads the last digit with zero bits: the byte 0xFF leaves 111, which becomes 11100, giving
  // "74".
  if (bits > 0) out += kDigits[(acc << (5 - bits)) & 31];
  return out;
}

Result<Bytes> base32_decode(std::string_view text) {
  if (!possible_length(text.size())) return fail("base32 text has an impossible length");
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = digit_value(c);
    if (v < 0) return fail("base32 text has an invalid character");
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
    acc &= (1u << bits) - 1;
  }
  // "75" would also yield 0xFF but leaves the bits 01, so it is refused.
  if (acc != 0) return fail("base32 text has non-zero trailing bits");
  return out;
}

}  // namespace quor::core
