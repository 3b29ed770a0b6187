#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quor::core {
namespace {

// Valid by decoding one code point after another, as next_code_point does.
bool decodes_whole(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!next_code_point(text, i)) return false;
  return true;
}

TEST(Utf8, ValidityTable) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"msg/c/00000000000000000001/ab/id", true},
      {"\x7F", true},
      {"\xC2\x80", true},              // U+0080, the first two-byte
      {"\xDF\xBF", true},              // U+07FF
      {"\xE0\xA0\x80", true},          // U+0800, the first three-byte
      {"\xED\x9F\xBF", true},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},          // U+E000, just above them
      {"\xEF\xBF\xBF", true},          // U+FFFF
      {"\xF0\x90\x80\x80", true},      // U+10000, the first four-byte
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last code point
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"\x80", false},                 // a continuation byte alone
      {"\xBF", false},
      {"\xC0\x80", false},             // overlong NUL
      {"\xC1\xBF", false},             // overlong U+007F
      {"\xE0\x80\x80", false},         // overlong three-byte
      {"\xE0\x9F\xBF", false},         // overlong U+07FF
      {"\xF0\x80\x80\x80", false},     // overlong four-byte
      {"\xF0\x8F\xBF\xBF", false},     // overlong U+FFFF
      {"\xED\xA0\x80", false},         // U+D800, a surrogate
      {"\xED\xBF\xBF", false},         // U+DFFF
      {"\xF4\x90\x80\x80", false},     // U+110000, beyond the last
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xFE", false},
      {"\xC3", false},                 // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xC3\x28", false},             // a lead byte followed by ASCII
      {"\xE2\x28\xA1", false},
      {"\xF0\x9F\x28\x80", false},
      {"\xF0\x9F\x98\x28", false},
  };
  for (const Case& c : cases) {
    const std::string text(c.text);
    EXPECT_EQ(is_valid_utf8(text), c.valid) << testing::PrintToString(text);
    // The same inside ASCII on either side, at every offset of a word.
    for (std::size_t pad = 0; pad < 9; ++pad) {
      const std::string padded = std::string(pad, 'a') + text + std::string(9, 'b');
      EXPECT_EQ(is_valid_utf8(padded), c.valid) << pad << " " << testing::PrintToString(text);
    }
  }
}

// Every sequence of up to three bytes (three from a non-ASCII lead), and
// every four-byte one on a grid of its last bytes, is judged as decoding code
// point by code point judges it.
TEST(Utf8, AgreesWithDecodingEverySequence) {
  char bytes[4];
  std::size_t disagree = 0;
  std::string first;
  const auto check = [&](std::size_t n) {
    const std::string_view text(bytes, n);
    if (is_valid_utf8(text) == decodes_whole(text)) return;
    if (disagree++ == 0) first = testing::PrintToString(std::string(text));
  };
  for (int a = 0; a < 256; ++a) {
    bytes[0] = static_cast<char>(a);
    check(1);
    for (int b = 0; b < 256; ++b) {
      bytes[1] = static_cast<char>(b);
      check(2);
      if (a < 0x80) continue;
      for (int c = 0; c < 256; ++c) {
        bytes[2] = static_cast<char>(c);
        check(3);
      }
    }
  }
  for (int a = 0xE0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0x70; c < 0xD0; c += 7)
        for (int d = 0x70; d < 0xD0; d += 5) {
          bytes[0] = static_cast<char>(a);
          bytes[1] = static_cast<char>(b);
          bytes[2] = static_cast<char>(c);
          bytes[3] = static_cast<char>(d);
          check(4);
        }
  EXPECT_EQ(disagree, 0u) << "first: " << first;
}

}  // namespace
}  // namespace quor::core
