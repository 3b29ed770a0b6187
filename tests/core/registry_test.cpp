/*
 * Pins down how invites are shared: the short code a person types, the sealed invite it leads to,
 * public names and the bytes of a registry request. A code is read by parse, shown by display or
 * link, and turned by derive into a lookup text and a key. Sealing and opening are tried with
 * random keys, so the tests compare sizes and round trips instead of fixed ciphertext.
 */
#include "core/registry.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base64.h"
#include "core/hex.h"

namespace quor::core::registry {
namespace {

TEST(ShortCode, GeneratedCodesUseTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const ShortCode code = ShortCode::generate();
    ASSERT_EQ(code.text().size(), 10u);
    ASSERT_EQ(code.text().find_first_not_of(ShortCode::kAlphabet), std::string::npos) << code.text();
    ASSERT_EQ(ShortCode::parse(code.text()), code);
    seen.insert(code.text());
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ShortCode, DisplayAndLink) {
  const ShortCode code = *ShortCode::parse("ABCDEFGHJK");
  EXPECT_EQ(code.display(), "ABCDE-FGHJK");
  EXPECT_EQ(code.link(), "https://" + std::string(kWebHost) + "/j/ABCDE-FGHJK");
  EXPECT_EQ(ShortCode::parse(code.link()), code);
}

// The forms are bare codes, codes with surrounding ASCII or Unicode space, and links with or
// without scheme, www or trailing slashes. The literal after \x83 is split because the letters a
// to f would otherwise be read as more digits of the hex escape.
TEST(ShortCode, ParsesWhatPeopleType) {
  const std::string host(kWebHost);
  const std::string accepted[] = {
      "abcde-fghjk",
      "ABCDEFGHJK",
      "ABCDE FGHJK",
      "  ABCDE-FGHJK\n",
      "\xe2\x80\x83" "abcdefghjk" "\xc2\xa0",
      "https://" + host + "/j/ABCDE-FGHJK",
      "http://" + host + "/j/ABCDE-FGHJK",
      host + "/j/ABCDE-FGHJK",
      "https://www." + host + "/j/ABCDE-FGHJK",
      "https://" + host + "/j/ABCDE-FGHJK///",
      "https://" + host + "/j/abcde fghjk",
  };
  for (const auto& text : accepted) {
    auto code = ShortCode::parse(text);
    ASSERT_TRUE(code) << text;
    EXPECT_EQ(code->text(), "ABCDEFGHJK") << text;
  }
}

TEST(ShortCode, LookAlikesFold) {
  auto code = ShortCode::parse("oOiIl-L2345");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->text(), "0011112345");
}

// The letter U has no digit to fold to and is refused in either case. Nine or eleven characters
// fail, and so do an underscore or slash as separator, a foreign host and a path other than /j/.
// Letter case is ignored in the code only: an upper-case scheme or WWW is refused.
TEST(ShortCode, Refusals) {
  const std::string host(kWebHost);
  const std::string refused[] = {
      "",
      "   ",
      "ABCDEFGHJ",
      "ABCDEFGHJKM",
      "ABCDEFGHJU",
      "ABCDEFGHJu",
      "ABCDEFGHJ\xc3\x89",
      "ABCDE/FGHJK",
      "https://example.com/j/ABCDE-FGHJK",
      "https://" + host + "/x/ABCDE-FGHJK",
      "https://" + host + "/j/ABCDE/FGHJK",
      "https://WWW." + host + "/j/ABCDE-FGHJK",
      "HTTPS://" + host + "/j/ABCDE-FGHJK",
      "ABCDE_FGHJK",
  };
  for (const auto& text : refused) EXPECT_FALSE(ShortCode::parse(text)) << text;
}

TEST(ShortCode, DeriveIsFixedPerCode) {
  const ShortCode a = *ShortCode::parse("ABCDEFGHJK");
  const ShortCode b = *ShortCode::parse("ABCDEFGHJM");
  auto da = a.derive();
  auto da2 = a.derive();
  auto db = b.derive();
  ASSERT_TRUE(da && da2 && db);
  EXPECT_EQ(da->lookup.size(), 64u);
  EXPECT_EQ(da->lookup.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(da->lookup, da2->lookup);
  EXPECT_EQ(da->key, da2->key);
  EXPECT_NE(da->lookup, db->lookup);
  EXPECT_NE(da->key, db->key);
  // The lookup text must not give the key away, so the two may not be the same bytes.
  EXPECT_NE(hex_encode(da->key), da->lookup);
}

TEST(SealedInvite, OpensOnlyWithTheKeyAndIntact) {
  const crypto::AeadKey key = crypto::random_array<32>();
  const std::string invite = "quor-join:eyJ0aWNrZXQiOiJ4In0 \xc3\xa9";
  const std::string sealed = seal_invite(key, invite);
  ASSERT_TRUE(base64_decode(sealed));
  // Sealing adds 28 bytes. The invite is 32 bytes long here, so the sealed form decodes to 60.
  EXPECT_EQ(base64_decode(sealed)->size(), 12 + invite.size() + 16);
  EXPECT_EQ(open_invite(key, sealed), invite);
  EXPECT_EQ(open_invite(key, seal_invite(key, "")), "");

  EXPECT_FALSE(open_invite(crypto::random_array<32>(), sealed));
  Bytes raw = *base64_decode(sealed);
  raw[20] ^= 1;
  EXPECT_FALSE(open_invite(key, base64_encode(raw)));
  // Twelve bytes are less than the 28 that even an empty plaintext needs.
  EXPECT_FALSE(open_invite(key, base64_encode(Bytes(12, 0))));
  EXPECT_FALSE(open_invite(key, sealed.substr(0, sealed.size() - 1)));
  EXPECT_FALSE(open_invite(key, base64_encode(*base64_decode(sealed), Base64Alphabet::url_safe,
                                              Base64Padding::unpadded) + "!"));
}

// The key is right in both cases, so the refusal comes from the opened text: a cut-off sequence
// and an encoded surrogate.
TEST(SealedInvite, PlaintextMustBeUtf8) {
  const crypto::AeadKey key = crypto::random_array<32>();
  EXPECT_FALSE(open_invite(key, seal_invite(key, "\xc3")));
  EXPECT_FALSE(open_invite(key, seal_invite(key, "\xed\xa0\x80")));
}

// Names run from 3 to 32 characters; the two long rows have 32 and 33.
TEST(PublicName, Rules) {
  const std::pair<std::string_view, bool> cases[] = {
      {"my-server-1", true}, {"abc", true},      {std::string_view("abcdefghijklmnopqrstuvwxyz012345"), true},
      {"ab", false},         {"-abc", false},    {"abc-", false},
      {"a--b", false},       {"Abc", false},     {"abcdefghijklmnopqrstuvwxyz0123456", false},
      {"ab c", false},       {"ab_c", false},    {"caf\xc3\xa9", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_name(name), valid) << name;
}

// The sum is 24 bytes of tag, 4 + 3 for GET, two empty fields of 4 each and an 8-byte number.
// Lengths and number are big-endian.
TEST(RequestBytes, BodylessGetIs47Bytes) {
  const Bytes bytes = request_bytes("GET", "", "", 0x0102030405060708);
  ASSERT_EQ(bytes.size(), 47u);
  EXPECT_EQ(hex_encode(bytes), hex_encode(as_bytes("quor/registry/request/v1")) + "00000003" +
                                   hex_encode(as_bytes("GET")) + "00000000" "00000000" "0102030405060708");
}

}  // namespace
}  // namespace quor::core::registry
