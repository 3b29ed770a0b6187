/*
 * Checks that hex decoding takes either letter case, encoding writes lower case, and malformed
 * text is refused whole. Comparison is stricter than decoding, because it matches nothing but the
 * exact text the encoder writes.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

TEST(Hex, ReadsEitherCaseWritesLower) {
  EXPECT_EQ(hex_encode(*hex_decode("0A0b")), "0a0b");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0f, 0xf0, 0xff}), "000ff0ff");
  EXPECT_TRUE(hex_decode("")->empty());
}

TEST(Hex, Refusals) {
  for (std::string_view text : {"abc", "zz", " 0a", "0a ", "0x0a", "0g"}) {
    EXPECT_FALSE(hex_decode(text)) << text;
  }
  EXPECT_FALSE(hex_decode_array<2>("0a"));
  EXPECT_FALSE(hex_decode_array<2>("0a0b0c"));
  EXPECT_TRUE(hex_decode_array<2>("0a0b"));
}

TEST(Hex, EqualsOnlyWhatEncodingWrites) {
  const Bytes bytes{0x00, 0xab, 0xf0};
  EXPECT_TRUE(hex_equals(bytes, "00abf0"));
  // "00ABF0" decodes to these same bytes and still compares unequal.
  for (std::string_view text : {"00ABF0", "00abf", "00abf00", "00abf1", "10abf0", ""}) {
    EXPECT_FALSE(hex_equals(bytes, text)) << text;
  }
  EXPECT_TRUE(hex_equals(Bytes{}, ""));
}

}  // namespace
}  // namespace quor::core
