// Channel keys and what is sealed with them: keys sealed from one account to
// another, message content, and files sealed piece by piece.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/box.h"
#include "core/bytes.h"
#include "core/crypto.h"
#include "core/file.h"
#include "core/result.h"
#include "core/schema.h"

namespace quor::core::master {
class MasterKey;
}

namespace quor::core::groupkey {

using ChannelKey = std::array<std::uint8_t, 32>;
using NoncePrefix = std::array<std::uint8_t, 7>;

// Plaintext pieces of a sealed file; each record adds the 16-byte tag.
inline constexpr std::size_t kPieceLen = 65536;
inline constexpr std::size_t kRecordLen = kPieceLen + crypto::kAeadTagLen;

// A channel key sealed by one account for another. Texts are lower-case hex.
struct SealedKey {
  std::string from_account;
  std::string nonce;
  std::string ciphertext;
  std::optional<std::uint64_t> issued_at;
  std::optional<Box<schema::Admission>> delegated_by;

  friend bool operator==(const SealedKey&, const SealedKey&) = default;
};

// Content sealed under the channel key of an epoch. The epoch only picks the
// key; it is not covered by the seal.
struct SealedEnvelope {
  std::uint32_t epoch = 0;
  std::string nonce;
  std::string ciphertext;

  friend bool operator==(const SealedEnvelope&, const SealedEnvelope&) = default;
};

// The header that travels beside a sealed file.
struct FileSeal {
  std::uint32_t epoch = 0;
  std::string nonce;

  friend bool operator==(const FileSeal&, const FileSeal&) = default;
};

ChannelKey new_key();

Result<SealedKey> seal_key(const master::MasterKey& sealer, const crypto::PublicKey& recipient,
                           const ChannelKey& key);
// Seals several keys to one recipient, in order. The wrap between the two
// accounts (the costly part of a seal) is worked out once for all of them.
Result<std::vector<SealedKey>> seal_keys(const master::MasterKey& sealer, const crypto::PublicKey& recipient,
                                         std::span<const ChannelKey> keys);
Result<ChannelKey> open_key(const SealedKey& sealed, const master::MasterKey& receiver);

Result<SealedEnvelope> seal_content(const ChannelKey& key, std::uint32_t epoch, ByteView content);
Result<Bytes> open_content(const ChannelKey& key, const SealedEnvelope& envelope);

// The prefix, the piece counter big-endian, and 1 for the last piece.
crypto::AeadNonce piece_nonce(const NoncePrefix& prefix, std::uint32_t counter, bool last);

// Seal from a file or from memory into a file, holding two pieces at most.
// Both files are closed before returning.
Result<FileSeal> seal_file(const ChannelKey& key, std::uint32_t epoch, File source, File destination);
Result<FileSeal> seal_file(const ChannelKey& key, std::uint32_t epoch, ByteView source, File destination);

// Opens record by record; on failure the destination keeps the pieces opened
// before the failing record. Both files are closed before returning.
Status open_file(const ChannelKey& key, const FileSeal& seal, File source, File destination);

// Opens into a uniquely named file beside `destination` and moves it into
// place only when every record opened, so the destination never holds a
// partly opened file.
Status open_file_to(const ChannelKey& key, const FileSeal& seal, File source,
                    const std::filesystem::path& destination);

}  // namespace quor::core::groupkey
