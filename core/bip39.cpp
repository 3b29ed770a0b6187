/*
 * Turns entropy into words and back by treating the entropy and the first bits of its SHA-256 hash
 * as one bit string cut into 11-bit word indices. Decoding rebuilds both parts and accepts the
 * phrase only if the hash of the entropy yields the same checksum.
 */
#include "core/bip39.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "core/crypto.h"

namespace quor::core::bip39 {
namespace {

// Bit i of the entropy followed by its checksum, most significant bit first.
bool bit_at(ByteView entropy, std::uint8_t checksum, std::size_t i) {
  // One checksum byte is enough, since the longest entropy, 32 bytes, uses 8 checksum bits.
  const std::uint8_t byte = i / 8 < entropy.size() ? entropy[i / 8] : checksum;
  return (byte >> (7 - i % 8)) & 1;
}

}  // namespace

std::string encode(ByteView entropy) {
  // The assert vanishes in builds with NDEBUG, so callers must keep to these sizes themselves.
  assert(entropy.size() >= 16 && entropy.size() <= 32 && entropy.size() % 4 == 0);
  const std::uint8_t checksum = crypto::sha256(entropy)[0];
  // For 16 bytes: 128 * 33 / 32 = 132 bits, and 132 / 11 = 12 words. Multiplying first keeps the
  // divisions exact.
  const std::size_t words = entropy.size() * 8 * 33 / 32 / 11;
  std::string out;
  for (std::size_t w = 0; w < words; ++w) {
    unsigned index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bit_at(entropy, checksum, w * 11 + b);
    if (w > 0) out += ' ';
    out += english()[index];
  }
  return out;
}

Result<Bytes> decode(std::string_view phrase) {
  std::vector<unsigned> indices;
  std::size_t start = 0;
  // With <=, an empty phrase or a trailing space yields an empty word, which the lookup refuses,
  // as it does for a double space.
  while (start <= phrase.size()) {
    std::size_t end = std::min(phrase.find(' ', start), phrase.size());
    const std::string_view word = phrase.substr(start, end - start);
    const auto& list = english();
    // The binary search relies on the word list being sorted.
    auto it = std::lower_bound(list.begin(), list.end(), word);
    if (it == list.end() || *it != word) return fail("a word is not in the list");
    indices.push_back(static_cast<unsigned>(it - list.begin()));
    start = end + 1;
  }
  const std::size_t count = indices.size();
  if (count < 12 || count > 24 || count % 3 != 0) return fail("the phrase has the wrong number of words");

  const std::size_t total_bits = count * 11;
  // 12 words hold 132 bits: 4 of checksum and 128 of entropy, or 16 bytes.
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;
  Bytes entropy(entropy_bytes, 0);
  unsigned checksum = 0;
  for (std::size_t i = 0; i < total_bits; ++i) {
    const bool bit = (indices[i / 11] >> (10 - i % 11)) & 1;
    if (i < entropy_bytes * 8) {
      entropy[i / 8] |= static_cast<std::uint8_t>(bit << (7 - i % 8));
    } else {
      checksum = (checksum << 1) | bit;
    }
  }
  // The checksum is the top bits of the first hash byte: a shift by 4 for 12 words, by 0 for 24.
  const unsigned expected = crypto::sha256(entropy)[0] >> (8 - checksum_bits);
  if (checksum != expected) return fail("the phrase's checksum does not match");
  return entropy;
}

}  // namespace quor::core::bip39
