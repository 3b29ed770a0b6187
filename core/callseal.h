// Sealing of call media that a forwarder carries: each participant seals its
// frames under a sending key of its own and hands that key to each other
// participant under a key only the two of them can compute.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "core/crypto.h"

namespace quor::core::callseal {

inline constexpr std::uint8_t kAudioKind = 1;
inline constexpr std::uint8_t kVideoKind = 2;
inline constexpr std::uint8_t kAudioMark = 0xA1;
inline constexpr std::uint8_t kVideoMark = 0xB1;
inline constexpr std::size_t kAudioOverhead = 22;
inline constexpr std::size_t kVideoOverhead = 24;
inline constexpr std::size_t kSealedKeyLen = 61;

struct SendingKey {
  crypto::AeadKey key{};
  std::uint8_t id = 0;

  static SendingKey generate(std::uint8_t id);
  friend bool operator==(const SendingKey&, const SendingKey&) = default;
};

// The texts a sealed sending key is bound to, in the order both sides pass them.
struct Binding {
  std::string_view first;
  std::string_view second;
  std::string_view from_device;
  std::string_view to_device;
};

// Kind, key id, six zero bytes, then the counter big-endian.
crypto::AeadNonce nonce(std::uint8_t kind, std::uint8_t key_id, std::uint32_t counter);

// 0xA1, key id, counter, then the sealed frame (header as associated data).
Bytes seal_audio(const SendingKey& key, std::uint32_t counter, ByteView frame);
// 0xB1, chunk bytes 1 and 2, key id, counter, then the whole chunk sealed;
// none for chunks of fewer than 3 bytes.
std::optional<Bytes> seal_video(const SendingKey& key, std::uint32_t counter, ByteView chunk);

// Receiver side: the key id a sealed frame names, none when the frame is not
// one the receiver takes (too short or wrongly marked).
std::optional<std::uint8_t> audio_key_id(ByteView sealed);
std::optional<std::uint8_t> video_key_id(ByteView sealed);
// None when the frame is not taken or its tag does not match.
std::optional<Bytes> open_audio(const SendingKey& key, ByteView sealed);
std::optional<Bytes> open_video(const SendingKey& key, ByteView sealed);

// From the conversation key of the two accounts; the same on both sides.
crypto::AeadKey pair_key(const std::array<std::uint8_t, 32>& conversation_key);

// 61 bytes: a random nonce, then the key id and key sealed with the binding
// as associated data.
Bytes seal_key(const crypto::AeadKey& pair_key, const Binding& binding, const SendingKey& key);
std::optional<SendingKey> open_key(const crypto::AeadKey& pair_key, const Binding& binding, ByteView sealed);

}  // namespace quor::core::callseal
