/*
 * Turns a vault's plaintext into a passphrase-locked backup file and back. Sealing makes a salt,
 * derives the key, and encrypts under a new nonce; salt, costs and nonce go into the file in the
 * clear, because opening has to derive the same key from them. Both directions share derive_key
 * and the same associated data, and wipe the key once it has been used.
 */
#include "src/commands/backup/backup.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "core/base64.h"
#include "core/hex.h"
#include "core/schema.h"
#include "formats/json/record.h"
#include "src/files.h"

namespace quor::commands::backup {
namespace {

// A file of its own kind can be no larger: a vault holds a picture and
// tickets, never anything near this.
constexpr std::uint64_t kLargestFile = 33'554'432;

constexpr char kCostRefused[] = "that backup asks for a cost this version cannot meet";
constexpr char kHeaderDamaged[] = "that backup's header is damaged";

// The Argon2 rules for the costs, then this version's own limits.
bool costs_acceptable(const Kdf& kdf) {
  if (kdf.t_cost < 1 || kdf.p_cost < 1 || kdf.p_cost > 16'777'215) return false;
  // Argon2 needs at least 8 KiB of memory for each lane, so 4 lanes ask for an m_cost of 32 or
  // more.
  if (kdf.m_cost < 8 || static_cast<std::uint64_t>(kdf.m_cost) < 8ull * kdf.p_cost) return false;
  return kdf.m_cost <= kCostLimits.m_cost && kdf.t_cost <= kCostLimits.t_cost && kdf.p_cost <= kCostLimits.p_cost;
}

error::AppResult<std::string> read_whole(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0)
    return fail(files::os_error(errno).context("finding the backup file"));
  // The size is checked before the read, so an oversized file is never loaded into memory; the
  // limit is 32 MiB.
  if (static_cast<std::uint64_t>(info.st_size) > kLargestFile)
    return fail("that file is far too big to be a Quor backup");
  auto bytes = files::read_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("reading the backup file"));
  return *std::move(bytes);
}

}  // namespace

void wipe(std::string& secret) {
  core::crypto::wipe({reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()});
}

// The name, salt and costs are checked before the slow derivation starts. The caller owns the
// returned key and has to wipe it.
error::AppResult<core::crypto::AeadKey> derive_key(std::string_view passphrase, const Kdf& kdf) {
  if (kdf.name != "argon2id") return fail("that backup was locked in a way this version does not know");
  const auto salt = core::hex_decode(kdf.salt);
  if (!salt) return fail(kHeaderDamaged);
  if (!costs_acceptable(kdf)) return fail(kCostRefused);
  const core::crypto::Argon2Params params{.memory_kib = kdf.m_cost, .iterations = kdf.t_cost, .lanes = kdf.p_cost};
  auto derived = core::crypto::argon2id(as_bytes(passphrase), *salt, params, 32);
  if (!derived) return fail(std::move(derived).error().context("could not work out the key for that passphrase"));
  core::crypto::AeadKey key;
  // The 32 bytes asked for above must match the size of AeadKey. The temporary copy is wiped
  // straight after.
  std::copy(derived->begin(), derived->end(), key.begin());
  core::crypto::wipe(*derived);
  return key;
}

Kdf fresh_kdf(Costs costs) {
  return Kdf{"argon2id", core::hex_encode(core::crypto::random_array<16>()), costs.m_cost, costs.t_cost, costs.p_cost};
}

BackupFile seal_with_key(ByteView plaintext, const core::crypto::AeadKey& key, Kdf kdf) {
  // The nonce is new on each call, because using one twice under the same key would break the
  // encryption.
  const auto nonce = core::crypto::random_array<12>();
  const Bytes sealed = core::crypto::aead_seal(key, nonce, plaintext, as_bytes(kAad));
  return BackupFile{std::string(formats::backup::kFormat), formats::backup::kVersion, core::schema::now_millis(),
                    std::move(kdf), core::hex_encode(nonce), core::base64_encode(sealed)};
}

error::AppResult<BackupFile> seal(ByteView plaintext, std::string_view passphrase, Costs costs) {
  Kdf kdf = fresh_kdf(costs);
  // Has to run before the costs and salt are moved into the file below.
  auto key = derive_key(passphrase, kdf);
  if (!key) return fail(std::move(key).error());
  BackupFile file = seal_with_key(plaintext, *key, std::move(kdf));
  core::crypto::wipe(*key);
  return file;
}

error::AppResult<Opened> open_file(const std::string& path, std::string_view passphrase) {
  auto text = read_whole(path);
  if (!text) return fail(std::move(text).error());
  auto file = formats::json::read<BackupFile>(*text);
  // The format is compared before the version, so some other JSON file is not reported as a newer
  // backup.
  if (!file || file->format != formats::backup::kFormat) return fail("that is not a Quor account backup");
  if (file->version != formats::backup::kVersion)
    return fail("that backup was written by a newer version of Quor \u2014 update, then open it");
  auto key = derive_key(passphrase, file->kdf);
  if (!key) return fail(std::move(key).error());
  // After the derivation, as every reader of this format does: a damaged
  // nonce is reported only once the slow step has run.
  const auto nonce = core::hex_decode_array<12>(file->nonce);
  if (!nonce) {
    core::crypto::wipe(*key);
    return fail(kHeaderDamaged);
  }
  const auto sealed = core::base64_decode(file->ciphertext);
  if (!sealed) {
    core::crypto::wipe(*key);
    return fail("that backup is damaged");
  }
  auto plain = core::crypto::aead_open(*key, *nonce, *sealed, as_bytes(kAad));
  // Wiped before the result is looked at, so the key is gone on both paths. The decryption cannot
  // tell a wrong passphrase from altered data, so both get the answer below.
  core::crypto::wipe(*key);
  if (!plain) return fail("that passphrase does not open this backup");
  auto vault = formats::json::read<Vault>(*plain);
  // The decrypted text is wiped whether or not it parsed; on success the secrets live on in the
  // returned vault, which is then the caller's to look after.
  core::crypto::wipe(*plain);
  if (!vault) return fail("that backup opened, but what is inside it is damaged");
  return Opened{*std::move(file), *std::move(vault)};
}

}  // namespace quor::commands::backup
