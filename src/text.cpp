/*
 * Reads bytes as UTF-8 one character at a time, through a decoder that accepts only well-formed
 * sequences. Repair copies what decodes and, where decoding fails, skips the length that a second
 * helper measures with the same byte ranges. Trimming works inward from both ends and returns a
 * view into the caller's bytes, so the result must not outlive them.
 */
#include "src/text.h"

#include <cstdint>
#include <optional>

namespace quor::text {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Decodes one well-formed sequence at `i`, or none.
std::optional<Decoded> decode(std::string_view s, std::size_t i) {
  // Past the end this gives -1, which fails every range test below, so a sequence cut short is
  // rejected without reading outside the text.
  auto byte = [&](std::size_t k) -> int {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : -1;
  };
  auto cont = [&](std::size_t k) { int b = byte(k); return b >= 0x80 && b <= 0xBF; };
  int c = byte(i);
  if (c < 0) return std::nullopt;
  if (c < 0x80) return Decoded{static_cast<char32_t>(c), 1};
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return std::nullopt;
    return Decoded{static_cast<char32_t>(((c & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    int c1 = byte(i + 1);
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate (ED A0 80 would give U+D800).
    int lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(i + 2)) return std::nullopt;
    return Decoded{static_cast<char32_t>(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (byte(i + 2) & 0x3F)), 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    int c1 = byte(i + 1);
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    int lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(i + 2) || !cont(i + 3)) return std::nullopt;
    return Decoded{static_cast<char32_t>(((c & 0x07) << 18) | ((c1 & 0x3F) << 12) |
                                         ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F)),
                   4};
  }
  return std::nullopt;
}

// The length of the maximal prefix of an ill-formed sequence at `i` (at least
// one byte), so one replacement character stands for it.
std::size_t bad_len(std::string_view s, std::size_t i) {
  int c = static_cast<unsigned char>(s[i]);
  // For E2 82 41 the lead wants three bytes, 82 fits and 41 does not: the result is 2, and 41 is
  // decoded afresh.
  std::size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size()) {
    int b = static_cast<unsigned char>(s[i + n]);
    int lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
    ++n;
  }
  return n;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto d = decode(bytes, i)) {
      out.append(bytes.substr(i, d->len));
      i += d->len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad_len(bytes, i);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode(text, start);
    if (!d || !is_white(d->cp)) break;
    start += d->len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    auto d = decode(text, k);
    // The character must end exactly at `end`. With a space followed by a stray 80, the space
    // decodes to one byte and stops short, so both stay.
    if (!d || k + d->len != end || !is_white(d->cp)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace quor::text
