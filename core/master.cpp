/*
 * Holds an account's signing key and does everything that needs its secret: storing it, turning it
 * into a recovery phrase and back, deriving other keys from it and signing records. Each derived
 * key is a SHA-256 over a tag of its own and the secret material, so no two uses share a key, and
 * the same inputs always give the same key. On disk the key is 32 raw bytes, put in place by
 * write_secret() so that readers find either a whole file or none. Sealing channel keys is passed
 * on to groupkey, which calls back into wrap_key().
 */
#include "core/master.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/bip39.h"
#include "core/file.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/signature.h"
#include "core/signing_bytes.h"
#include "core/unicode.h"

namespace quor::core::master {
namespace {

// Words joined by single spaces, in lower case. Only ASCII letters and the
// Kelvin sign lower-case into ASCII; every other character stays outside the
// word list whatever its case, so it is kept as it is.
std::string normalise_phrase(std::string_view text) {
  std::string out;
  bool pending_space = false;
  // There is no increment because next_code_point() moves i past the character it reads.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i).value_or(0xFFFD);
    if (is_white_space(c)) {
      // A space is only noted here and written before the next word, so leading and trailing white
      // space vanish and runs shrink to one: "  Abandon   ABILITY " becomes "abandon ability".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0x212A) {
      out += 'k';
    } else {
      // Copies the original bytes, so malformed input stays as it was instead of becoming U+FFFD.
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

Status create_parent(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories that already exist are no error, and a bare file name has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context("creating app data dir"));
  return ok();
}

// Owner-only, written beside the target under a name of its own and moved
// over it, so a crash never leaves a half-written key and two processes
// never write into one file. With `exclusive` the key is only put in place
// when nothing is there yet (false when another writer came first).
Result<bool> write_secret(const std::filesystem::path& path, ByteView secret, bool exclusive) {
  std::filesystem::path partial = path;
  partial += ".partial-" + hex_encode(crypto::random_array<8>());
  std::error_code ec;
  const auto write = [&]() -> Status {
    auto file = File::create_new(partial, 0600);
    if (!file) return fail(std::move(file).error());
    // The umask may have taken more than asked; never less than owner-only.
    if (::fchmod(file->fd(), 0600) != 0) return fail(std::strerror(errno));
    // The contents must reach the disk before the name does; otherwise a crash could leave the
    // final name on an empty or partial file.
    QUOR_TRY(file->write_all(secret));
    QUOR_TRY(file->sync());
    return file->close();
  };
  if (auto written = write(); !written) {
    std::filesystem::remove(partial, ec);
    return fail(std::move(written).error());
  }
  // link() refuses an existing target: creation stays exclusive while the
  // key still appears whole.
  int rc = exclusive ? ::link(partial.c_str(), path.c_str()) : ::rename(partial.c_str(), path.c_str());
  // Saved at once, because the removal below may change errno.
  const int err = errno;
  // After link() this drops the second name of the same file; after a successful rename() there is
  // nothing left to remove.
  std::filesystem::remove(partial, ec);
  if (rc != 0) {
    // Losing the race is an answer, not a failure: load_or_create() then reads the key that won.
    if (exclusive && err == EEXIST) return false;
    return fail(std::strerror(err));
  }
  // The new name is only durable once the directory is.
  QUOR_TRY(sync_directory(path.parent_path()));
  return true;
}

Result<Bytes> read_small_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(std::move(file).error());
  // One byte more than a key tells "too long" without reading a huge file.
  Bytes buf(33);
  auto n = file->read_full(buf);
  if (!n) return fail(std::move(n).error());
  buf.resize(*n);
  return buf;
}

}  // namespace

MasterKey MasterKey::generate() { return MasterKey(crypto::SigningKey::generate()); }

MasterKey MasterKey::from_bytes(const crypto::Seed& secret) {
  return MasterKey(crypto::SigningKey::from_seed(secret));
}

Result<MasterKey> MasterKey::load_or_create(const std::filesystem::path& path) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present. It then
  // fails in the read below instead of getting a new key; so does a path whose status cannot be
  // read.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    MasterKey key = generate();
    QUOR_TRY(create_parent(path));
    auto placed = write_secret(path, key.secret(), /*exclusive=*/true);
    if (!placed) return fail(std::move(placed).error().context("writing master key"));
    if (*placed) return key;
    // Another process created the key meanwhile: use that one.
  }
  auto bytes = read_small_file(path);
  if (!bytes) return fail(std::move(bytes).error().context("reading master key"));
  // A longer file arrives here as 33 bytes, a truncated one as fewer than 32. Neither is replaced
  // by a new key, since that would change the account.
  if (bytes->size() != 32) {
    crypto::wipe(*bytes);
    return fail("master key file has unexpected length");
  }
  crypto::Seed seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  crypto::wipe(*bytes);
  MasterKey key = from_bytes(seed);
  crypto::wipe(seed);
  return key;
}

// The old key is copied to the .prev file and synced before the new one replaces it, so a failed
// copy leaves the current key untouched. The .prev file holds one key only: the next save of a
// different key overwrites it. When nothing readable is there, no copy is made.
Status MasterKey::save(const std::filesystem::path& path) const {
  QUOR_TRY(create_parent(path));
  // Keep the key being replaced: losing an account key cannot be undone.
  if (auto old = read_small_file(path); old && !crypto::equal_constant_time(*old, secret())) {
    std::filesystem::path prev = path;
    prev += ".prev";
    auto kept = write_secret(prev, *old, /*exclusive=*/false);
    crypto::wipe(*old);
    if (!kept) return fail(std::move(kept).error().context("writing master key"));
  }
  auto written = write_secret(path, secret(), /*exclusive=*/false);
  if (!written) return fail(std::move(written).error().context("writing master key"));
  return ok();
}

Result<MasterKey> MasterKey::from_phrase(std::string_view text) {
  std::string phrase = normalise_phrase(text);
  auto entropy = bip39::decode(phrase);
  // Wiped before the result is checked, so a phrase that fails to decode is cleared as well.
  crypto::wipe({reinterpret_cast<std::uint8_t*>(phrase.data()), phrase.size()});
  if (!entropy) return fail(std::move(entropy).error().context("that is not a valid recovery phrase"));
  if (entropy->size() != 32) {
    // Three words carry four bytes of entropy, checksum aside: 16 bytes are 12 words and 32 bytes
    // are 24.
    const std::size_t words = entropy->size() * 3 / 4;
    crypto::wipe(*entropy);
    return fail("a Quor recovery phrase is 24 words, this one is " + std::to_string(words));
  }
  crypto::Seed seed;
  std::copy(entropy->begin(), entropy->end(), seed.begin());
  crypto::wipe(*entropy);
  MasterKey key = from_bytes(seed);
  crypto::wipe(seed);
  return key;
}

// The secret itself is encoded, so from_phrase() restores the same account with nothing else
// stored.
std::string MasterKey::phrase() const { return bip39::encode(secret()); }

// The account id is the public key as text, which is why open_key() can parse from_account back
// into a key.
std::string MasterKey::account_id() const { return public_key_text(public_key()); }

// The Ed25519 keys of both accounts are converted to X25519 for the exchange, so one key pair
// serves for signing and sealing. Either account gets the same secret from its own key and the
// other's public key; none when the other key does not convert.
std::optional<Key32> MasterKey::shared_secret(const crypto::PublicKey& other) const {
  auto other_x = crypto::ed25519_public_to_x25519(other);
  if (!other_x) return std::nullopt;
  auto scalar = crypto::ed25519_seed_to_x25519(secret());
  auto shared = crypto::x25519(scalar, *other_x);
  crypto::wipe(scalar);
  return shared;
}

// Hashes the raw exchange result under a tag instead of using it as a key directly. The value is
// the same in both directions, which lets the receiver open what the sender sealed.
std::optional<Key32> MasterKey::wrap_key(const crypto::PublicKey& other) const {
  auto shared = shared_secret(other);
  if (!shared) return std::nullopt;
  Key32 wrap = crypto::sha256(SigningBytes("quor/channel-key/v1").raw(*shared).bytes());
  crypto::wipe(*shared);
  return wrap;
}

// Hashed once more from the wrap, so the two accounts share this key as well, but holding it does
// not reveal the wrap.
std::optional<Key32> MasterKey::conversation_key(const crypto::PublicKey& other) const {
  auto inner = wrap_key(other);
  if (!inner) return std::nullopt;
  Key32 out = crypto::sha256(SigningBytes("quor/conversation/v1").raw(*inner).bytes());
  crypto::wipe(*inner);
  return out;
}

// Unlike conversation_key() this starts from the secret itself, so the two sides of a conversation
// get different seeds. The same account gets the same seed again wherever its key is loaded.
Key32 MasterKey::dm_doc_seed(std::string_view other_account) const {
  return crypto::sha256(SigningBytes("quor/dm-doc/v1").raw(secret()).text(other_account).bytes());
}

Key32 MasterKey::identity_doc_seed() const {
  return crypto::sha256(SigningBytes("quor/identity-doc/v1").raw(secret()).bytes());
}

schema::DeviceCert MasterKey::certify(std::string device, std::string device_name,
                                      std::uint64_t issued_at) const {
  schema::DeviceCert cert;
  cert.account = account_id();
  cert.device = std::move(device);
  cert.device_name = std::move(device_name);
  cert.issued_at = issued_at;
  // Reads the fields back from cert because the parameters have been moved from; the signature is
  // set last, over the final values.
  cert.signature = sign_text(key_, schema::DeviceCert::signing_bytes(cert.account, cert.device,
                                                                     cert.device_name, issued_at));
  return cert;
}

schema::Admission MasterKey::admit(std::string namespace_id, std::string account, schema::MemberRole role,
                                   std::uint64_t issued_at) const {
  schema::Admission a;
  a.namespace_id = std::move(namespace_id);
  a.account = std::move(account);
  a.role = role;
  a.issued_at = issued_at;
  a.signature = sign_text(key_, schema::Admission::signing_bytes(a.namespace_id, a.account, role, issued_at));
  return a;
}

schema::Handover MasterKey::hand_over(std::string namespace_id, std::string to_account,
                                      std::uint64_t issued_at) const {
  schema::Handover h;
  h.namespace_id = std::move(namespace_id);
  // Always this key's own account, so the record names the account whose key signs it.
  h.from_account = account_id();
  h.to_account = std::move(to_account);
  h.issued_at = issued_at;
  h.signature = sign_text(
      key_, schema::Handover::signing_bytes(h.namespace_id, h.from_account, h.to_account, issued_at));
  return h;
}

// Signs the record as passed in, so fill in its fields first. A signature already there is
// replaced.
schema::InviteRecord MasterKey::sign_invite(schema::InviteRecord invite) const {
  invite.signature = sign_text(key_, schema::InviteRecord::signing_bytes(invite));
  return invite;
}

// owner_bytes() covers unbound_at, so set it before signing. The owner account is neither set nor
// checked here: unless it is this key's account_id(), owner_signed() will be false. The host's
// signature is left alone and still holds for an ended copy.
host::HostBinding MasterKey::sign_host_binding(host::HostBinding binding) const {
  binding.owner_signature = sign_text(key_, binding.owner_bytes());
  return binding;
}

Result<groupkey::SealedKey> MasterKey::seal_channel_key(const crypto::PublicKey& recipient,
                                                        const groupkey::ChannelKey& key) const {
  return groupkey::seal_key(*this, recipient, key);
}

Result<std::vector<groupkey::SealedKey>> MasterKey::seal_channel_keys(
    const crypto::PublicKey& recipient, std::span<const groupkey::ChannelKey> keys) const {
  return groupkey::seal_keys(*this, recipient, keys);
}

Result<groupkey::ChannelKey> MasterKey::open_channel_key(const groupkey::SealedKey& sealed) const {
  return groupkey::open_key(sealed, *this);
}

}  // namespace quor::core::master
