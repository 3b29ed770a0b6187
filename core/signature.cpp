#include "core/signature.h"

#include <mutex>
#include <unordered_set>

#include "core/blake3.h"
#include "core/hex.h"
#include "core/public_key.h"

namespace quor::core {

namespace {

// Signatures already found good, by the hash of signer, signature and
// message: the authority readings check the same records on every call.
// Bounded; it starts over when full.
class VerifiedSignatures {
 public:
  static constexpr std::size_t kMax = 1 << 16;

  bool contains(const blake3::Hash& key) {
    std::lock_guard lock(mutex_);
    return seen_.contains(key.to_hex());
  }
  void insert(const blake3::Hash& key) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kMax) seen_.clear();
    seen_.insert(key.to_hex());
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
};

VerifiedSignatures& verified() {
  static VerifiedSignatures* memo = new VerifiedSignatures();  // outlives every static user
  return *memo;
}

}  // namespace

std::string sign_text(const crypto::SigningKey& key, ByteView message) {
  return hex_encode(key.sign(message));
}

bool verify_text(std::string_view signer, std::string_view signature_hex, ByteView message) {
  // Keyed on the texts as given, so a memoised check skips parsing the key
  // too (checking that it is a curve point costs about as much as the
  // signature); each field is length-prefixed so no two inputs share a key.
  blake3::Hasher hasher;
  for (ByteView part : {as_bytes(signer), as_bytes(signature_hex), message}) {
    const std::uint64_t size = part.size();
    hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(&size), sizeof(size)));
    hasher.update(part);
  }
  const blake3::Hash memo_key = hasher.finalize();
  if (verified().contains(memo_key)) return true;
  auto key = parse_public_key(signer);
  if (!key) return false;
  auto signature = hex_decode_array<64>(signature_hex);
  if (!signature) return false;
  if (!crypto::verify(*key, message, *signature)) return false;
  verified().insert(memo_key);
  return true;
}

}  // namespace quor::core
