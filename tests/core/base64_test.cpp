/*
 * Checks base64 in its four forms, two alphabets each with and without padding, by published
 * vectors, round trips and refused texts. Called without options, both functions use the standard
 * alphabet with padding. The decoder accepts only the form it was asked for, so a text in the
 * other alphabet or with the wrong padding is an error rather than being guessed at.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

using A = Base64Alphabet;
using P = Base64Padding;

// Only the padded text is stored; the test derives the unpadded one from it.
struct Vector {
  std::string_view plain;
  std::string_view padded;
};

// RFC 4648, section 10.
constexpr Vector kRfcVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsInEveryForm) {
  for (const auto& v : kRfcVectors) {
    // Without an equals sign find() gives npos, and substr() then keeps the whole text, as for
    // Zm9v.
    std::string unpadded(v.padded.substr(0, v.padded.find('=')));
    EXPECT_EQ(base64_encode(as_bytes(v.plain)), v.padded);
    EXPECT_EQ(base64_encode(as_bytes(v.plain), A::url_safe, P::unpadded), unpadded);
    // The same text serves both alphabets because none of these vectors contains a plus or a
    // slash.
    EXPECT_EQ(base64_encode(as_bytes(v.plain), A::url_safe, P::padded), v.padded);

    auto decoded = base64_decode(v.padded);
    ASSERT_TRUE(decoded) << v.padded;
    EXPECT_EQ(as_chars(*decoded), v.plain);
    auto url = base64_decode(unpadded, A::url_safe, P::unpadded);
    ASSERT_TRUE(url) << unpadded;
    EXPECT_EQ(as_chars(*url), v.plain);
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoDigits) {
  // Split into groups of six bits, these bytes read 62, 63, 62, 63, exactly the two digits on
  // which the alphabets disagree.
  const Bytes bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode(bytes, A::url_safe, P::unpadded), "-_-_");
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64_decode("+/+/", A::url_safe, P::unpadded));
  EXPECT_EQ(*base64_decode("-_-_", A::url_safe, P::unpadded), bytes);
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  Bytes bytes;
  // Lengths run from 1 to 256 while the bytes fall from 255 to 0, so the last round holds each
  // byte value once.
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(255 - i));
    for (auto alphabet : {A::standard, A::url_safe}) {
      for (auto padding : {P::padded, P::unpadded}) {
        auto back = base64_decode(base64_encode(bytes, alphabet, padding), alphabet, padding);
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, bytes);
      }
    }
  }
}

struct Refusal {
  std::string_view text;
  A alphabet;
  P padding;
  std::string_view error;
};

// With padding, the length is judged before the characters: the five characters of "Zm 9v" report
// missing padding, while "Zm9 " has four and reports the space. In "Zh" the h is 33, binary
// 100001, and its low four bits belong to no byte, so they must be zero; g, 32, passes.
TEST(Base64, StrictReaderRefusals) {
  const Refusal cases[] = {
      {"Zg", A::standard, P::padded, "base64 text is missing its padding"},
      {"Zm8", A::standard, P::padded, "base64 text is missing its padding"},
      {"Zg=", A::standard, P::padded, "base64 text is missing its padding"},
      {"Zh==", A::standard, P::padded, "base64 text has non-zero trailing bits"},
      {"Zm9=", A::standard, P::padded, "base64 text has non-zero trailing bits"},
      {"Z===", A::standard, P::padded, "base64 text has misplaced padding"},
      {"====", A::standard, P::padded, "base64 text has misplaced padding"},
      {"Zg==Zg==", A::standard, P::padded, "base64 text has misplaced padding"},
      {"Zm 9v", A::standard, P::padded, "base64 text is missing its padding"},
      {"Zm9v\n", A::standard, P::padded, "base64 text is missing its padding"},
      {"Zm9 ", A::standard, P::padded, "base64 text has an invalid character"},
      {"Zg==", A::url_safe, P::unpadded, "base64 text has misplaced padding"},
      {"Z", A::url_safe, P::unpadded, "base64 text has an impossible length"},
      {"Zm9vY", A::url_safe, P::unpadded, "base64 text has an impossible length"},
      {"Zh", A::url_safe, P::unpadded, "base64 text has non-zero trailing bits"},
      {"Zm9", A::url_safe, P::unpadded, "base64 text has non-zero trailing bits"},
      {"Zm+v", A::url_safe, P::unpadded, "base64 text has an invalid character"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quor::core
