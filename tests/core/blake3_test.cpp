#include "core/blake3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/support/core/blake3_vectors.h"

namespace quor::core::blake3 {
namespace {

using testing::blake3::kVectors;
using testing::blake3::vector_input;

TEST(Blake3Test, OfficialVectorsOneShot) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(hash(vector_input(v.len)).to_hex(), v.hash) << "length " << v.len;
  }
}

TEST(Blake3Test, OfficialVectorsIncrementalInOddPieces) {
  // Pieces of 1, 63, 64, 65 and 1000 bytes straddle block and chunk edges.
  const std::size_t pieces[] = {1, 63, 64, 65, 1000};
  for (const auto& v : kVectors) {
    Bytes input = vector_input(v.len);
    Hasher hasher;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      std::size_t n = std::min(pieces[i % std::size(pieces)], input.size() - at);
      hasher.update(ByteView(input).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(hasher.finalize().to_hex(), v.hash) << "length " << v.len;
  }
}

TEST(Blake3Test, FinalizeLeavesHasherUsable) {
  Hasher hasher;
  hasher.update(as_bytes("ab"));
  EXPECT_EQ(hasher.finalize(), hash(as_bytes("ab")));
  hasher.update(as_bytes("c"));
  EXPECT_EQ(hasher.finalize(), hash(as_bytes("abc")));
}

TEST(Blake3Test, EmptyHashIsTheHashOfNothing) {
  EXPECT_EQ(empty_hash().to_hex(), kVectors[0].hash);
  EXPECT_EQ(empty_hash(), Hasher().finalize());
}

TEST(Blake3Test, ParseRoundTripsTheTextForm) {
  Hash h = hash(as_bytes("quor"));
  auto parsed = Hash::parse(h.to_hex());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, h);
}

TEST(Blake3Test, ParseRefusesAnythingButSixtyFourLowerCaseDigits) {
  const std::string good(kVectors[1].hash);
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string cases[] = {
      "",
      good.substr(0, 63),
      good + "0",
      upper,
      good.substr(0, 62) + "g0",
      good.substr(0, 62) + " 0",
      std::string(good.substr(0, 63)) + '\0',
  };
  for (const auto& text : cases) {
    auto parsed = Hash::parse(text);
    ASSERT_FALSE(parsed.has_value()) << "accepted \"" << text << "\"";
    EXPECT_EQ(parsed.error().message(), "invalid content hash");
  }
}

}  // namespace
}  // namespace quor::core::blake3
