// Account backup files: the passphrase-locked file (pretty JSON) and the
// vault it seals (compact JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/app_files.h"
#include "formats/json/record.h"
#include "formats/pairing.h"

namespace quor::formats::backup {

inline constexpr std::string_view kFormat = "quor-account-backup";
inline constexpr std::uint32_t kVersion = 1;

// Argon2id parameters of the sealing key.
struct Kdf {
  std::string name;  // "argon2id"
  std::string salt;  // hex of 16 random bytes
  std::uint32_t m_cost = 0;  // KiB
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
  friend bool operator==(const Kdf&, const Kdf&) = default;
};

struct BackupFile {
  std::string format;
  std::uint32_t version = 0;
  std::uint64_t created_at = 0;
  Kdf kdf;
  std::string nonce;       // hex, 12 bytes
  std::string ciphertext;  // padded standard base64 of the sealed vault
  friend bool operator==(const BackupFile&, const BackupFile&) = default;
};

struct Avatar {
  std::string mime;
  std::string bytes;  // padded standard base64
  friend bool operator==(const Avatar&, const Avatar&) = default;
};

// What the backup carries; never on disk in plain text.
struct Vault {
  std::string phrase;
  std::string account;
  std::string username;
  std::optional<std::string> full_name;
  std::optional<Avatar> avatar;
  std::vector<p2p::invite::ServerHandover> servers;
  std::vector<p2p::state::FriendRecord> friends;
  friend bool operator==(const Vault&, const Vault&) = default;
};

}  // namespace quor::formats::backup

namespace quor::formats::json {

template <>
struct Record<backup::Kdf> {
  using T = backup::Kdf;
  static constexpr std::string_view name = "Kdf";
  static constexpr auto fields = std::tuple{
      required("name", &T::name),     required("salt", &T::salt),     required("mCost", &T::m_cost),
      required("tCost", &T::t_cost),  required("pCost", &T::p_cost),
  };
};

template <>
struct Record<backup::BackupFile> {
  using T = backup::BackupFile;
  static constexpr std::string_view name = "BackupFile";
  static constexpr auto fields = std::tuple{
      required("format", &T::format),   required("version", &T::version), required("createdAt", &T::created_at),
      required("kdf", &T::kdf),         required("nonce", &T::nonce),     required("ciphertext", &T::ciphertext),
  };
};

template <>
struct Record<backup::Avatar> {
  using T = backup::Avatar;
  static constexpr std::string_view name = "Avatar";
  static constexpr auto fields = std::tuple{required("mime", &T::mime), required("bytes", &T::bytes)};
};

// Only the first three are needed, in the array form too.
template <>
struct Record<backup::Vault> {
  using T = backup::Vault;
  static constexpr std::string_view name = "Vault";
  static constexpr auto fields = std::tuple{
      required("phrase", &T::phrase),
      required("account", &T::account),
      required("username", &T::username),
      when_not_default("fullName", &T::full_name),
      when_not_default("avatar", &T::avatar),
      defaulted("servers", &T::servers),
      defaulted("friends", &T::friends),
  };
};

}  // namespace quor::formats::json
