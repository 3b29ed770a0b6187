/*
 * Seals audio and video frames under the sender's own key and wraps that key for one recipient at
 * a time. Each sealed frame starts with a clear header holding a mark, the key id and the counter;
 * the receiver reads the id to pick the key and rebuilds the nonce from the header, which the tag
 * also covers. A counter must not repeat for the same key and kind, because the nonce holds
 * nothing else that varies.
 */
#include "core/callseal.h"

#include <sodium.h>

#include <algorithm>

#include "core/signing_bytes.h"

namespace quor::core::callseal {
namespace {

// Most significant byte first, so 258 becomes 00 00 01 02; the nonce and both headers use this
// order, and get_u32 must mirror it.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | in[3];
}

// Seals `plain` after the `header_len` bytes already in `out`, which has room
// for the ciphertext and tag: one buffer of the final size per frame.
void seal_after_header(Bytes& out, std::size_t header_len, const crypto::AeadKey& key,
                       const crypto::AeadNonce& n, ByteView plain) {
  // The returned length goes unused because the sizes are fixed: the 16-byte tag plus a 6-byte
  // header makes the audio overhead of 22, and plus 8 makes the video overhead of 24.
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + header_len, &len, plain.data(), plain.size(),
                                            out.data(), header_len, nullptr, n.data(), key.data());
}

std::optional<Bytes> open_after_header(const crypto::AeadKey& key, const crypto::AeadNonce& n,
                                       ByteView sealed, std::size_t header_len) {
  // Both spans need at least header_len bytes; the callers establish that through the key id
  // functions first.
  return crypto::aead_open(key, n, sealed.subspan(header_len), sealed.first(header_len));
}

// Both sides must pass the same four texts in the same order. Each is length-prefixed, so "ab",
// "c" and "a", "bc" give different bytes.
Bytes binding_bytes(const Binding& b) {
  return SigningBytes("quor/call-key/v1").text(b.first).text(b.second).text(b.from_device).text(b.to_device).bytes();
}

}  // namespace

SendingKey SendingKey::generate(std::uint8_t id) { return SendingKey{crypto::random_array<32>(), id}; }

crypto::AeadNonce nonce(std::uint8_t kind, std::uint8_t key_id, std::uint32_t counter) {
  crypto::AeadNonce n{};
  // The kind lets one key serve both media: audio frame 7 and video frame 7 still get different
  // nonces.
  n[0] = kind;
  n[1] = key_id;
  put_u32(n.data() + 8, counter);
  return n;
}

Bytes seal_audio(const SendingKey& key, std::uint32_t counter, ByteView frame) {
  Bytes out(frame.size() + kAudioOverhead);
  out[0] = kAudioMark;
  out[1] = key.id;
  put_u32(out.data() + 2, counter);
  seal_after_header(out, 6, key.key, nonce(kAudioKind, key.id, counter), frame);
  return out;
}

std::optional<Bytes> seal_video(const SendingKey& key, std::uint32_t counter, ByteView chunk) {
  if (chunk.size() < 3) return std::nullopt;
  Bytes out(chunk.size() + kVideoOverhead);
  out[0] = kVideoMark;
  // Chunk bytes 1 and 2 travel in clear here and again inside the sealed part, so opening returns
  // the whole chunk.
  out[1] = chunk[1];
  out[2] = chunk[2];
  out[3] = key.id;
  put_u32(out.data() + 4, counter);
  seal_after_header(out, 8, key.key, nonce(kVideoKind, key.id, counter), chunk);
  return out;
}

std::optional<std::uint8_t> audio_key_id(ByteView sealed) {
  // At least 23 bytes are needed, so a sealed empty frame, exactly 22 bytes, is not taken.
  if (sealed.size() <= kAudioOverhead || sealed[0] != kAudioMark) return std::nullopt;
  return sealed[1];
}

std::optional<std::uint8_t> video_key_id(ByteView sealed) {
  if (sealed.size() < kVideoOverhead + 1 || sealed[0] != kVideoMark) return std::nullopt;
  return sealed[3];
}

std::optional<Bytes> open_audio(const SendingKey& key, ByteView sealed) {
  auto id = audio_key_id(sealed);
  if (!id || *id != key.id) return std::nullopt;
  // The length check in audio_key_id keeps the counter at bytes 2 to 5 in range.
  return open_after_header(key.key, nonce(kAudioKind, key.id, get_u32(sealed.data() + 2)), sealed, 6);
}

std::optional<Bytes> open_video(const SendingKey& key, ByteView sealed) {
  auto id = video_key_id(sealed);
  if (!id || *id != key.id) return std::nullopt;
  return open_after_header(key.key, nonce(kVideoKind, key.id, get_u32(sealed.data() + 4)), sealed, 8);
}

crypto::AeadKey pair_key(const std::array<std::uint8_t, 32>& conversation_key) {
  return crypto::sha256(SigningBytes("quor/call-key/v1").raw(conversation_key).bytes());
}

Bytes seal_key(const crypto::AeadKey& pair, const Binding& binding, const SendingKey& key) {
  // The pair key is the same for each key passed between two accounts and no counter is kept, so
  // the nonce is random.
  const crypto::AeadNonce n = crypto::random_array<12>();
  std::array<std::uint8_t, 33> plain;
  plain[0] = key.id;
  std::copy(key.key.begin(), key.key.end(), plain.begin() + 1);
  const Bytes sealed = crypto::aead_seal(pair, n, plain, binding_bytes(binding));
  crypto::wipe(plain);
  Bytes out(n.size() + sealed.size());
  std::copy(n.begin(), n.end(), out.begin());
  std::copy(sealed.begin(), sealed.end(), out.begin() + n.size());
  return out;
}

std::optional<SendingKey> open_key(const crypto::AeadKey& pair, const Binding& binding, ByteView sealed) {
  // With exactly 61 bytes, removing the 12-byte nonce and 16-byte tag leaves 33: one id byte and a
  // 32-byte key, so the copy below fills the key exactly.
  if (sealed.size() != kSealedKeyLen) return std::nullopt;
  crypto::AeadNonce n;
  std::copy_n(sealed.begin(), n.size(), n.begin());
  auto plain = crypto::aead_open(pair, n, sealed.subspan(n.size()), binding_bytes(binding));
  if (!plain) return std::nullopt;
  SendingKey key;
  key.id = (*plain)[0];
  std::copy(plain->begin() + 1, plain->end(), key.key.begin());
  crypto::wipe(*plain);
  return key;
}

}  // namespace quor::core::callseal
