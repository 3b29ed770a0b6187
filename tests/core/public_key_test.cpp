/*
 * Checks that a public key survives the trip from key to text and back, in hex and in base32, and
 * that text which is no usable key is refused with a set message. A fixed seed gives the same key
 * on every run.
 */
#include "core/public_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "core/base32.h"
#include "core/hex.h"

namespace quor::core {
namespace {

crypto::PublicKey some_key() {
  return crypto::SigningKey::from_seed(crypto::Seed{7}).public_key();
}

// The cast to unsigned char matters because toupper is undefined for negative char values.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(PublicKey, TextIsLowerHexAndParsesBack) {
  const auto key = some_key();
  const std::string text = public_key_text(key);
  EXPECT_EQ(text, hex_encode(key));
  auto parsed = parse_public_key(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, key);
}

// 32 bytes are 256 bits, and at five bits a character that takes 52 characters.
TEST(PublicKey, Base32FormReadsInEitherCase) {
  const auto key = some_key();
  const std::string b32 = base32_encode(key);
  ASSERT_EQ(b32.size(), 52u);
  for (const std::string& text : {b32, lower(b32)}) {
    auto parsed = parse_public_key(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, key);
  }
}

// Length picks the reading: text of 64 characters is judged as hex, while 62 or 66 hex digits get
// the base32 message. Empty text decodes to zero bytes, so it fails on length and not on form. The
// point check comes last and applies to both forms.
TEST(PublicKey, Refusals) {
  const auto key = some_key();
  const std::string hex = public_key_text(key);
  // The identity point decodes but has small order; 0x02 followed by zeros is
  // not on the curve at all.
  crypto::PublicKey identity{1};
  crypto::PublicKey off_curve{2};
  const std::pair<std::string, std::string_view> cases[] = {
      {upper(hex), "public key is not lower-case hex"},
      {hex.substr(0, 63) + "g", "public key is not lower-case hex"},
      {hex.substr(0, 62), "public key is not valid base32"},
      {hex + "00", "public key is not valid base32"},
      {"", "public key is not 32 bytes long"},
      {base32_encode(Bytes(31, 1)), "public key is not 32 bytes long"},
      {base32_encode(Bytes(33, 1)), "public key is not 32 bytes long"},
      {base32_encode(key) + "====", "public key is not valid base32"},
      {hex_encode(identity), "public key is not a valid Ed25519 point"},
      {base32_encode(identity), "public key is not a valid Ed25519 point"},
      {hex_encode(off_curve), "public key is not a valid Ed25519 point"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_public_key(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
}

}  // namespace
}  // namespace quor::core
