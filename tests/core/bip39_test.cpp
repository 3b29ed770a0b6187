/*
 * Checks the word list by its digest, then turns entropy into phrases and back, and finally feeds
 * the decoder phrases it must refuse. The digest comes first for a reason: a phrase is only a row
 * of positions in that list, so a changed or moved word would alter what existing phrases mean.
 */
#include "core/bip39.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/hex.h"

namespace quor::core::bip39 {
namespace {

// A newline follows each word, the last one included; the digest depends on that as much as on the
// words and their order.
TEST(Bip39, WordListIsThePublishedOne) {
  std::string joined;
  for (auto w : english()) {
    joined += w;
    joined += '\n';
  }
  EXPECT_EQ(hex_encode(crypto::sha256(as_bytes(joined))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

// The entropy is hex text and is decoded before use.
struct Vector {
  std::string_view entropy;
  std::string_view phrase;
};

// From the reference vectors of the BIP-39 proposal.
constexpr Vector kVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
     "useful legal winner thank year wave sausage worth title"},
    {"8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
     "acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote"},
    {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
     "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
     "gospel tennis maple dilemma loan word shrug inflict delay length"},
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
};

// Both sizes fill whole words of 11 bits: 32 bytes give 256 bits plus 8 of checksum, 264 in 24
// words, and 16 bytes give 128 plus 4, 132 in 12 words. That is why the phrase for zero entropy
// does not end in the list's first word.
TEST(Bip39, ReferenceVectorsBothWays) {
  for (const auto& v : kVectors) {
    const Bytes entropy = *hex_decode(v.entropy);
    EXPECT_EQ(encode(entropy), v.phrase);
    auto back = decode(v.phrase);
    ASSERT_TRUE(back) << v.phrase;
    EXPECT_EQ(*back, entropy);
  }
}

TEST(Bip39, Refusals) {
  // Each phrase breaks a rule of its own. The decoder neither trims spaces nor folds case, so a
  // caller taking typed input has to tidy it first.
  const std::string_view cases[] = {
      "",
      "abandon",
      // 23 words
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art",
      // wrong checksum word
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
      // misspelt
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandn "
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art",
      // two spaces make an empty word
      "abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      // upper case is the caller's to fold
      "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
  };
  // Only the refusal is checked, not its message, so the error texts may change without touching
  // this test.
  for (auto phrase : cases) EXPECT_FALSE(decode(phrase)) << phrase;
}

}  // namespace
}  // namespace quor::core::bip39
