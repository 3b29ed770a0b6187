#include "core/crypto.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quor::core::crypto {
namespace {

// libsodium must be initialised once before use; sodium_init is thread-safe.
void ensure_init() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

// Argon2's work area (19 MiB for a backup) gets a mapping of its own, on
// huge pages where the system gives them and faulted in by one call: from
// malloc, the first derivation on each thread took a page fault per 4 KiB,
// a third again on top of the derivation, and the blocking pool's threads
// each paid it in turn. The library wipes the area before handing it back.
constexpr std::size_t kArgon2HugePage = std::size_t{2} << 20;

int argon2_map_work_area(std::uint8_t** memory, std::size_t bytes) {
  *memory = nullptr;  // what the library checks for failure
  // Room to start on a huge-page boundary; the slack is unmapped below.
  const std::size_t slack = bytes >= kArgon2HugePage ? kArgon2HugePage : 0;
  void* mapped = ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = slack == 0 ? base : (base + slack - 1) & ~(std::uintptr_t{slack} - 1);
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
  if (start > base) ::munmap(mapped, start - base);
  if (base + bytes + slack > end) ::munmap(reinterpret_cast<void*>(end), base + bytes + slack - end);
  void* area = reinterpret_cast<void*>(start);
  // Advice only: each one failing leaves a slower but working area. The
  // blocks are derived from the passphrase, so they stay out of core dumps.
  (void)::madvise(area, end - start, MADV_HUGEPAGE);
  (void)::madvise(area, end - start, MADV_DONTDUMP);
  (void)::madvise(area, end - start, MADV_POPULATE_WRITE);
  *memory = static_cast<std::uint8_t*>(area);
  return ARGON2_OK;
}

void argon2_unmap_work_area(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

}  // namespace

SigningKey SigningKey::from_seed(const Seed& seed) {
  ensure_init();
  SigningKey key;
  key.seed_ = seed;
  crypto_sign_seed_keypair(key.public_.data(), key.expanded_.data(), seed.data());
  return key;
}

SigningKey SigningKey::generate() { return from_seed(random_array<32>()); }

SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() {
  wipe(seed_);
  wipe(expanded_);
}

Signature SigningKey::sign(ByteView message) const {
  Signature sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), expanded_.data());
  return sig;
}

bool verify(const PublicKey& key, ByteView message, const Signature& signature) {
  ensure_init();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

bool is_valid_point(const PublicKey& key) {
  ensure_init();
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

std::optional<std::array<std::uint8_t, 32>> ed25519_public_to_x25519(const PublicKey& key) {
  ensure_init();
  std::array<std::uint8_t, 32> out;
  if (crypto_sign_ed25519_pk_to_curve25519(out.data(), key.data()) != 0) return std::nullopt;
  return out;
}

std::array<std::uint8_t, 32> ed25519_seed_to_x25519(const Seed& seed) {
  ensure_init();
  std::array<std::uint8_t, 32> pk;
  std::array<std::uint8_t, 64> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  std::array<std::uint8_t, 32> out;
  crypto_sign_ed25519_sk_to_curve25519(out.data(), sk.data());
  wipe(sk);
  return out;
}

std::optional<std::array<std::uint8_t, 32>> x25519(const std::array<std::uint8_t, 32>& scalar,
                                                   const std::array<std::uint8_t, 32>& point) {
  ensure_init();
  std::array<std::uint8_t, 32> out;
  if (crypto_scalarmult_curve25519(out.data(), scalar.data(), point.data()) != 0) return std::nullopt;
  return out;
}

std::array<std::uint8_t, 32> x25519_base(const std::array<std::uint8_t, 32>& scalar) {
  ensure_init();
  std::array<std::uint8_t, 32> out;
  crypto_scalarmult_curve25519_base(out.data(), scalar.data());
  return out;
}

Bytes aead_seal(const AeadKey& key, const AeadNonce& nonce, ByteView plaintext, ByteView aad) {
  ensure_init();
  Bytes out(plaintext.size() + kAeadTagLen);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(),
                                            aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  out.resize(len);
  return out;
}

std::optional<Bytes> aead_open(const AeadKey& key, const AeadNonce& nonce, ByteView ciphertext,
                               ByteView aad) {
  ensure_init();
  if (ciphertext.size() < kAeadTagLen) return std::nullopt;
  Bytes out(ciphertext.size() - kAeadTagLen);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, ciphertext.data(),
                                                ciphertext.size(), aad.data(), aad.size(),
                                                nonce.data(), key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

Sha256Digest sha256(ByteView data) {
  ensure_init();
  Sha256Digest out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Result<Bytes> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                       std::size_t out_len, ByteView secret, ByteView associated) {
  if (out_len > UINT32_MAX || password.size() > UINT32_MAX || salt.size() > UINT32_MAX ||
      secret.size() > UINT32_MAX || associated.size() > UINT32_MAX) {
    return fail("argon2id input is too long");
  }
  Bytes out(out_len);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out_len);
  // libargon2 only writes through these when asked to clear them, which we never ask.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  // Lanes fix the output; threads only share the work. More threads than
  // cores would just be started and wait.
  const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
  ctx.threads = std::min(params.lanes, cores);
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  ctx.allocate_cbk = argon2_map_work_area;
  ctx.free_cbk = argon2_unmap_work_area;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    wipe(out);
    return fail(Error(argon2_error_message(rc)).context("could not derive the key"));
  }
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_init();
  randombytes_buf(out.data(), out.size());
}

bool equal_constant_time(ByteView a, ByteView b) {
  ensure_init();
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> buffer) { sodium_memzero(buffer.data(), buffer.size()); }

}  // namespace quor::core::crypto
