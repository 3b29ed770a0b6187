// Short invite codes, invites sealed under a key derived from them, public
// server names and the bytes that registry requests are signed over.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/result.h"

namespace quor::core::registry {

// Where share links point. The product's web host.
inline constexpr std::string_view kWebHost = "quor.chat";

// Salt of the short-code derivation: fixed forever, every device must derive
// the same lookup and key from a code.
inline constexpr std::string_view kShortCodeSalt = "quor/short-invite/v1";

// Ten characters of the alphabet 0-9 and A-Z without I, L, O and U.
class ShortCode {
 public:
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

  static ShortCode generate();
  // Reads a typed code or share link: case, spaces, "-" and the look-alikes
  // I, L (as 1) and O (as 0) are forgiven.
  static std::optional<ShortCode> parse(std::string_view text);

  const std::string& text() const { return code_; }
  // ABCDE-FGHJK
  std::string display() const;
  std::string link() const;

  struct Derived {
    std::string lookup;  // 64 lower-case hex digits
    crypto::AeadKey key;
  };
  // Slow by design (Argon2id, about 19 MiB): run it off the task threads.
  Result<Derived> derive() const;

  friend bool operator==(const ShortCode&, const ShortCode&) = default;

 private:
  explicit ShortCode(std::string code) : code_(std::move(code)) {}
  std::string code_;
};

// Standard padded base64 of a random nonce and the sealed text.
std::string seal_invite(const crypto::AeadKey& key, std::string_view invite);
// None when the text does not decode, is too short, does not open or is not UTF-8.
std::optional<std::string> open_invite(const crypto::AeadKey& key, std::string_view sealed);

// 3 to 32 of a-z, 0-9 and "-", not starting or ending with "-", no "--".
bool is_valid_name(std::string_view name);

// The bytes a registry request's signature covers.
Bytes request_bytes(std::string_view method, std::string_view path, std::string_view body_hash,
                    std::uint64_t at);

}  // namespace quor::core::registry
