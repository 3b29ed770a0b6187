/*
 * Decodes and checks UTF-8 by hand and leaves only lower-casing to ICU. next_code_point is the
 * lenient path, which reports a bad byte and lets the caller go on; trimming is built on it.
 * is_valid_utf8 is a separate walk that stops at the first bad sequence, so a change to what
 * counts as well formed has to be made in both.
 */
#include "core/unicode.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quor::core {

// The caller must keep i below text.size(), as the lead byte is read before any check.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len;
  char32_t c;
  char32_t min;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  if (i + len > text.size()) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      // Only the lead is skipped, because the byte that failed may begin a good character: in C3
      // 41, the 41 is decoded next as A.
      ++i;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (cont & 0x3F);
  }
  // A value under min was spelled too long: C0 80 gives 0, below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto continues = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p != end) {
    // Keys and most texts are ASCII: eight bytes at a time without a high
    // bit need no look at each.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The well-formed sequences by their lead byte: the second byte's range
    // is what rules out overlongs, surrogates and code points past U+10FFFF.
    std::size_t len;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length test comes first so that p[1] is not read past the end.
    if (static_cast<std::size_t>(end - p) < len || p[1] < low || p[1] > high) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (!continues(p[k])) return false;
    p += len;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    auto c = next_code_point(text, next);
    if (!c || !is_white_space(*c)) break;
    start = next;
  }
  text.remove_prefix(start);
  // Scan forward, remembering where the last non-space character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = next_code_point(text, i);
    // A malformed byte counts as text and is kept, here as at the front.
    if (!c || !is_white_space(*c)) end = i;
  }
  return text.substr(0, end);
}

std::string to_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace quor::core
