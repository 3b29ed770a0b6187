/*
 * Parses server ids strictly and builds the bytes a device signs to sign in.
 */
#include "core/standard.h"

#include <algorithm>

#include "core/signing_bytes.h"

namespace quor::core::standard {

bool ServerId::is_standard(std::string_view text) { return text.starts_with("std-"); }

Result<ServerId> ServerId::from_str(std::string_view text) {
  constexpr std::string_view kPrefix = "std-";
  // The length is exact, 4 + 32 = 36 characters, so a trailing space or newline fails too.
  if (text.size() != kPrefix.size() + 32 || !text.starts_with(kPrefix)) return fail(std::string(kBadServerId));
  const std::string_view digits = text.substr(kPrefix.size());
  const bool lower_hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // Refusing upper case leaves one spelling per id, which comparing ids as plain text relies on.
  if (!lower_hex) return fail(std::string(kBadServerId));
  return ServerId(std::string(text));
}

Bytes sign_in_bytes(ByteView instance, ByteView nonce) {
  return SigningBytes("quor/standard-sign-in/v1").text(as_chars(instance)).text(as_chars(nonce)).bytes();
}

}  // namespace quor::core::standard
