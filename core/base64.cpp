/*
 * Converts between bytes and base64 text. Encoding takes three bytes at a time and handles a tail
 * of one or two separately, while decoding strips the padding first and then collects 6 bits per
 * character. Both alphabets share this code and differ only in the digit string and the reverse
 * table chosen.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace quor::core {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view digits_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
}

// Value of each character in the alphabet, -1 for any other byte.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view digits) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<std::uint8_t>(digits[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

// Built at compile time, so decoding needs one array access per character.
constexpr auto kStandardValues = reverse_table(kStandard);
constexpr auto kUrlSafeValues = reverse_table(kUrlSafe);

}  // namespace

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const std::string_view digits = digits_of(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for input shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += digits[(group >> 6) & 63];
    out += digits[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte gives two digits and two "=", two bytes give three digits and one "=". The byte
    // 0x4D becomes "TQ==".
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    if (rest == 2) out += digits[(group >> 6) & 63];
    if (padding == Base64Padding::padded) out.append(3 - rest, '=');
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  const auto& values = alphabet == Base64Alphabet::standard ? kStandardValues : kUrlSafeValues;
  std::string_view body = text;
  if (padding == Base64Padding::padded) {
    if (text.size() % 4 != 0) return fail("base64 text is missing its padding");
    // At most two "=" are taken off. In "A===" the third stays in the body and is refused there as
    // misplaced.
    std::size_t pad = 0;
    while (pad < 2 && pad < body.size() && body[body.size() - 1 - pad] == '=') ++pad;
    body.remove_suffix(pad);
  }
  // A single left-over digit carries 6 bits, too few for a byte.
  if (body.size() % 4 == 1) return fail("base64 text has an impossible length");

  Bytes out;
  // The extra 2 covers the bytes of an incomplete last group.
  out.reserve(body.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    // The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
    const int v = values[static_cast<std::uint8_t>(c)];
    if (v < 0) {
      return fail(c == '=' ? "base64 text has misplaced padding" : "base64 text has an invalid character");
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps the bits not yet written, which the check after the loop needs. "TR==" leaves 0001
      // and is refused, although its whole byte equals that of "TQ==".
      acc &= (1u << bits) - 1;
    }
  }
  // A canonical text leaves only zero bits after its last whole byte.
  if (acc != 0) return fail("base64 text has non-zero trailing bits");
  return out;
}

}  // namespace quor::core
