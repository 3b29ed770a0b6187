// Signatures as records carry them: 128 hex digits of an Ed25519 signature,
// made by a key named by its id text.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto.h"

namespace quor::core {

// Signs and returns the lower-case hex text of the signature.
std::string sign_text(const crypto::SigningKey& key, ByteView message);

// Parses the signer's id text as a public key, reads the hex signature (either
// case, exactly 64 bytes) and verifies strictly; false at the first step that fails.
bool verify_text(std::string_view signer, std::string_view signature_hex, ByteView message);

}  // namespace quor::core
