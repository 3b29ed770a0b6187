// The account's master key: one 32-byte secret whose Ed25519 key pair is the
// account, kept in the master.key file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/crypto.h"
#include "core/device_cert.h"
#include "core/result.h"

namespace quor::core::master {

class MasterKey {
 public:
  static MasterKey generate();
  static MasterKey from_bytes(const crypto::Seed& secret);

  // Reads the key file (exactly 32 bytes), or creates it with a new key when
  // nothing is there; any other failure to look is an error.
  static Result<MasterKey> load_or_create(const std::filesystem::path& path);
  // Replaces the key file; the previous key stays as "<name>.prev".
  Status save(const std::filesystem::path& path) const;

  // The account id: the public key's text form.
  std::string account_id() const;
  const crypto::PublicKey& public_key() const { return key_.public_key(); }
  const crypto::Seed& secret() const { return key_.seed(); }

  // Vouches that `device` (named `device_name`) belongs to this account.
  schema::DeviceCert certify(std::string device, std::string device_name,
                             std::uint64_t issued_at) const;

 private:
  explicit MasterKey(crypto::SigningKey key) : key_(std::move(key)) {}
  crypto::SigningKey key_;
};

}  // namespace quor::core::master
