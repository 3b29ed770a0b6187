// The account master key: one 32-byte secret, shown as a 24-word recovery
// phrase, whose Ed25519 key pair is the account and signs what it vouches for.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/groupkey.h"
#include "core/host.h"
#include "core/result.h"
#include "core/schema.h"

namespace quor::core::master {

using Key32 = std::array<std::uint8_t, 32>;

// Immutable once made; safe to share between threads.
class MasterKey {
 public:
  static MasterKey generate();
  static MasterKey from_bytes(const crypto::Seed& secret);
  // Reads the key file, or makes a new key and writes it there when (and only
  // when) nothing exists at the path.
  static Result<MasterKey> load_or_create(const std::filesystem::path& path);
  // Writes the secret (owner-only, replaced atomically); a different key that
  // was there is kept beside it with ".prev" appended.
  Status save(const std::filesystem::path& path) const;

  // Reads a phrase as typed: any white space between words, any letter case.
  static Result<MasterKey> from_phrase(std::string_view text);
  std::string phrase() const;

  const crypto::Seed& secret() const { return key_.seed(); }
  const crypto::PublicKey& public_key() const { return key_.public_key(); }
  std::string account_id() const;

  // The same 32 bytes on both sides of a conversation between two accounts;
  // none only for a key that is not a usable account key.
  std::optional<Key32> conversation_key(const crypto::PublicKey& other) const;
  // The key that wraps channel keys sealed between this account and another.
  std::optional<Key32> wrap_key(const crypto::PublicKey& other) const;
  // Seeds of the documents that belong to this account alone.
  Key32 dm_doc_seed(std::string_view other_account) const;
  Key32 identity_doc_seed() const;

  crypto::Signature sign(ByteView message) const { return key_.sign(message); }
  schema::DeviceCert certify(std::string device, std::string device_name, std::uint64_t issued_at) const;
  schema::Admission admit(std::string namespace_id, std::string account, schema::MemberRole role,
                          std::uint64_t issued_at) const;
  schema::Handover hand_over(std::string namespace_id, std::string to_account, std::uint64_t issued_at) const;
  schema::InviteRecord sign_invite(schema::InviteRecord invite) const;
  host::HostBinding sign_host_binding(host::HostBinding binding) const;

  Result<groupkey::SealedKey> seal_channel_key(const crypto::PublicKey& recipient,
                                               const groupkey::ChannelKey& key) const;
  Result<std::vector<groupkey::SealedKey>> seal_channel_keys(const crypto::PublicKey& recipient,
                                                             std::span<const groupkey::ChannelKey> keys) const;
  Result<groupkey::ChannelKey> open_channel_key(const groupkey::SealedKey& sealed) const;

 private:
  explicit MasterKey(crypto::SigningKey key) : key_(std::move(key)) {}
  std::optional<Key32> shared_secret(const crypto::PublicKey& other) const;

  crypto::SigningKey key_;
};

}  // namespace quor::core::master
