// Base32 text of bytes (RFC 4648 alphabet A-Z, 2-7) without padding, the
// second text form of public keys.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace quor::core {

// Upper-case letters, no padding.
std::string base32_encode(ByteView bytes);

// Reads letters in either case. Refuses padding, any other character, a
// length that no encoding has and unused trailing bits that are not zero.
Result<Bytes> base32_decode(std::string_view text);

}  // namespace quor::core
