// BIP-39 mnemonics with the English word list: entropy of 16 to 32 bytes as
// 12 to 24 words that carry a checksum.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core::bip39 {

const std::array<std::string_view, 2048>& english();

// Entropy of 16, 20, 24, 28 or 32 bytes as words joined by single spaces.
std::string encode(ByteView entropy);

// Words separated by single spaces, lower case: 12, 15, 18, 21 or 24 words of
// the list with a valid checksum. Returns the entropy.
Result<Bytes> decode(std::string_view phrase);

}  // namespace quor::core::bip39
