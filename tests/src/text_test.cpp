#include "src/text.h"

#include <gtest/gtest.h>

namespace quor::text {
namespace {

TEST(TextTest, TrimUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  key \n", "key"},
      {"\t\r\n", ""},
      {"\xC2\xA0key\xE3\x80\x80", "key"},  // no-break space, ideographic space
      {"a b", "a b"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
      {"\xFF x ", "\xFF x"},                    // invalid bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(" \n\t"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(TextTest, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad));
  // Long ASCII runs are checked a word at a time: a sequence across a word's
  // edge, or a bad byte anywhere after whole words, still counts.
  for (std::string_view good : {"channel/general/msg/00000001700000000000/device/m1", "abcdefg\xC3\xA9",
                                "0123456789abcdef\xF0\x9F\x98\x80xyz", ""})
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  for (std::string_view bad :
       {"0123456789abcdef\x80", "01234567\xC3", "0123456\xC3(0123456789", "abcdefgh\xED\xA0\x80" "abcdefgh"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(TextTest, LossyReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // cut 3-byte sequence
  EXPECT_EQ(utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

}  // namespace
}  // namespace quor::text
