// Text forms of Ed25519 public keys (account, device and node ids): written
// as 64 lower-case hex digits, read back from that or from unpadded base32.
#pragma once

#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace quor::core {

// The 64 lower-case hex digits of the key.
std::string public_key_text(const crypto::PublicKey& key);

// A text of exactly 64 characters must be lower-case hex; any other length is
// read as unpadded base32 in either letter case and must give 32 bytes. The
// bytes must be a valid Ed25519 point in both cases.
Result<crypto::PublicKey> parse_public_key(std::string_view text);

}  // namespace quor::core
