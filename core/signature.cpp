#include "core/signature.h"

#include "core/hex.h"
#include "core/public_key.h"

namespace quor::core {

std::string sign_text(const crypto::SigningKey& key, ByteView message) {
  return hex_encode(key.sign(message));
}

bool verify_text(std::string_view signer, std::string_view signature_hex, ByteView message) {
  auto key = parse_public_key(signer);
  if (!key) return false;
  auto signature = hex_decode_array<64>(signature_hex);
  if (!signature) return false;
  return crypto::verify(*key, message, *signature);
}

}  // namespace quor::core
