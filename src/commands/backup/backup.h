// Account backup files: the key a passphrase unlocks, sealing a vault into
// a backup file and opening one from disk. The commands that write, preview
// and restore backups are built on these (commands.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto.h"
#include "formats/backup.h"
#include "src/error.h"

namespace quor::commands::backup {

using formats::backup::BackupFile;
using formats::backup::Kdf;
using formats::backup::Vault;

// Bound into the seal, so a sealed vault cannot pass for any other sealed text.
inline constexpr std::string_view kAad = "quor/account-backup/v1";

// What every file this version writes asks for.
struct Costs {
  std::uint32_t m_cost = 19456;  // KiB
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;
};

// The most a file may ask for: a file is outside input, and one asking for
// gigabytes or hours would take the device down rather than open.
inline constexpr Costs kCostLimits{1'048'576, 64, 64};

// Overwrites a text that held a secret (a passphrase, a phrase, a vault).
void wipe(std::string& secret);

// The 32-byte key of `kdf` for the passphrase's bytes as they are.
error::AppResult<core::crypto::AeadKey> derive_key(std::string_view passphrase, const Kdf& kdf);

// A new salt under `costs`: what the key of a new file is derived with.
Kdf fresh_kdf(Costs costs = {});

// Seals the compact JSON of a vault under `key`, derived with `kdf`, and a
// new nonce. Apart from the derivation so a writer can derive while it
// gathers what goes in.
BackupFile seal_with_key(ByteView plaintext, const core::crypto::AeadKey& key, Kdf kdf);

// Derives and seals in one step, under a new salt and nonce. `costs` is for
// tests that do not look at the derivation; files for users carry the
// defaults.
error::AppResult<BackupFile> seal(ByteView plaintext, std::string_view passphrase, Costs costs = {});

struct Opened {
  BackupFile file;
  Vault vault;
};

// Reads, checks and opens the file at `path`; each failure has its own text,
// checked in an order that keeps the slow derivation after the cheap checks
// of the header's shape.
error::AppResult<Opened> open_file(const std::string& path, std::string_view passphrase);

}  // namespace quor::commands::backup
