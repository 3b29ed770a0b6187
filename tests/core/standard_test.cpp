/*
 * Checks the form of Standard server ids and the bytes signed at sign-in. The id has a strict
 * parser and a loose prefix test, and the two answer different questions.
 */
#include "core/standard.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace quor::core::standard {
namespace {

// The form is std- and 32 lower-case hex digits, 36 characters in all. Every refusal carries the
// same message.
TEST(StandardServerId, ParsesOnlyTheExactForm) {
  const std::string good = "std-0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(ServerId::from_str(good));
  EXPECT_EQ(ServerId::from_str(good)->as_str(), good);
  const std::string bad[] = {
      "std-0123456789abcdeF0123456789abcdef",  // an upper-case digit
      "std-0123456789abcdef0123456789abcde",   // 31 digits
      "std-0123456789abcdef0123456789abcdef0", // 33 digits
      "std-0123456789abcdeg0123456789abcdef",  // not hex
      "STD-0123456789abcdef0123456789abcdef",
      "std_0123456789abcdef0123456789abcdef",
      "",
  };
  for (const auto& text : bad) {
    const auto parsed = ServerId::from_str(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "not a Standard server id: expected std- and 32 lowercase hex");
  }
}

// A yes here does not mean that from_str will accept the text: std-zz has the prefix but is no id.
TEST(StandardServerId, IsStandardLooksOnlyAtThePrefix) {
  EXPECT_TRUE(ServerId::is_standard("std-"));
  EXPECT_TRUE(ServerId::is_standard("std-zz"));
  EXPECT_FALSE(ServerId::is_standard("std"));
  EXPECT_FALSE(ServerId::is_standard(std::string(64, 'a')));
}

// The tag takes 24 bytes and each part 4 bytes of length, so two empty parts give 32 and "ab" with
// "xyz" gives 37.
TEST(StandardSignIn, SigningBytes) {
  const Bytes empty = sign_in_bytes({}, {});
  EXPECT_EQ(empty.size(), 32u);
  EXPECT_EQ(hex_encode(empty), hex_encode(as_bytes("quor/standard-sign-in/v1")) + std::string(16, '0'));
  const Bytes bytes = sign_in_bytes(as_bytes("ab"), as_bytes("xyz"));
  EXPECT_EQ(bytes.size(), 37u);
  EXPECT_EQ(hex_encode(bytes), hex_encode(as_bytes("quor/standard-sign-in/v1")) + "00000002" + "6162" + "00000003" +
                                   "78797a");
}

}  // namespace
}  // namespace quor::core::standard
