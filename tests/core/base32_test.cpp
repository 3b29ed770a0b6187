/*
 * Checks base32 in both directions against published vectors, round trips and texts that must be
 * refused. The encoder writes upper case without padding; the decoder also reads lower case, but
 * refuses padding, spaces and leftover bits. A refusal carries a message, which is compared word
 * for word.
 */
#include "core/base32.h"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

TEST(Base32, RfcVectorsWithoutPadding) {
  // RFC 4648, section 10, padding removed.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},           {"f", "MY"},           {"fo", "MZXQ"},         {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(base32_encode(as_bytes(plain)), text);
    auto back = base32_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(as_chars(*back), plain);
  }
}

TEST(Base32, ReadsEitherLetterCase) {
  EXPECT_EQ(as_chars(*base32_decode("mzxw6ytboi")), "foobar");
  EXPECT_EQ(as_chars(*base32_decode("MzXw6YtBoI")), "foobar");
}

TEST(Base32, RoundTripsEveryLength) {
  Bytes bytes;
  for (int i = 0; i < 64; ++i) {
    // One byte more each round gives lengths 1 to 64, covering each remainder of the five-byte
    // group.
    bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    auto back = base32_decode(base32_encode(bytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, bytes);
  }
}

TEST(Base32, Refusals) {
  // Lengths 1, 3 and 6 cannot come from whole bytes. MZ holds ten bits for one byte, and Z is 25,
  // binary 11001, so its last two bits are not zero; Y, 24, would pass.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"MY======", "base32 text has an invalid character"},
      {"MY==", "base32 text has an invalid character"},
      {"M", "base32 text has an impossible length"},
      {"MZX", "base32 text has an impossible length"},
      {"MZXW6Y", "base32 text has an impossible length"},
      {"MZ", "base32 text has non-zero trailing bits"},
      {"MZXW1", "base32 text has an invalid character"},
      {"MZXW8", "base32 text has an invalid character"},
      {"MZ W6", "base32 text has an invalid character"},
  };
  for (const auto& [text, error] : cases) {
    auto r = base32_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
}

}  // namespace
}  // namespace quor::core
