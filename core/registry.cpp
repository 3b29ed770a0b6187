/*
 * Makes and reads ten-character codes, stretches a code into a lookup string and an AEAD key, and
 * seals or opens invite text under such a key. Parsing brings a typed code to one spelling first,
 * because the derivation hashes the code's exact characters. The name check and the request bytes
 * stand apart from this, and nothing here keeps shared state.
 */
#include "core/registry.h"

#include <algorithm>

#include "core/base64.h"
#include "core/hex.h"
#include "core/signing_bytes.h"
#include "core/unicode.h"

namespace quor::core::registry {
namespace {

constexpr std::string_view kLinkPath = "/j/";

// The code part of a share link, or the text itself when it has no "/".
std::optional<std::string_view> code_part(std::string_view text) {
  if (text.starts_with("https://")) {
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return text;
  const std::string_view host = text.substr(0, slash);
  if (host != kWebHost && !(host.starts_with("www.") && host.substr(4) == kWebHost)) return std::nullopt;
  std::string_view rest = text.substr(slash);
  if (!rest.starts_with(kLinkPath)) return std::nullopt;
  rest.remove_prefix(kLinkPath.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return rest;
}

}  // namespace

ShortCode ShortCode::generate() {
  const auto bytes = crypto::random_array<10>();
  std::string code;
  // The 32 characters divide the 256 byte values evenly, eight to each, so the mask favours none:
  // byte 42 gives 42 & 31 = 10, which is "A".
  for (std::uint8_t b : bytes) code += kAlphabet[b & 31];
  return ShortCode(std::move(code));
}

std::optional<ShortCode> ShortCode::parse(std::string_view text) {
  auto part = code_part(trim_white_space(text));
  if (!part) return std::nullopt;
  std::string code;
  for (char c : *part) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (kAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code += c;
  }
  if (code.size() != 10) return std::nullopt;
  return ShortCode(std::move(code));
}

std::string ShortCode::display() const { return code_.substr(0, 5) + "-" + code_.substr(5); }

std::string ShortCode::link() const {
  std::string out = "https://";
  out += kWebHost;
  out += kLinkPath;
  out += display();
  return out;
}

Result<ShortCode::Derived> ShortCode::derive() const {
  const crypto::Argon2Params params{.memory_kib = 19456, .iterations = 2, .lanes = 1};
  // Hashes the ten characters without the display hyphen. Of the 64 output bytes, the first 32
  // become the lookup and the last 32 the key.
  auto out = crypto::argon2id(as_bytes(code_), as_bytes(kShortCodeSalt), params, 64);
  if (!out) return fail(std::move(out).error());
  Derived derived;
  derived.lookup = hex_encode(ByteView(*out).first(32));
  std::copy(out->begin() + 32, out->end(), derived.key.begin());
  // The buffer still holds the key after the copy, so it is cleared before release.
  crypto::wipe(*out);
  return derived;
}

std::string seal_invite(const crypto::AeadKey& key, std::string_view invite) {
  const crypto::AeadNonce nonce = crypto::random_array<12>();
  Bytes out(nonce.begin(), nonce.end());
  const Bytes sealed = crypto::aead_seal(key, nonce, as_bytes(invite));
  out.insert(out.end(), sealed.begin(), sealed.end());
  return base64_encode(out);
}

std::optional<std::string> open_invite(const crypto::AeadKey& key, std::string_view sealed) {
  auto bytes = base64_decode(sealed);
  // Twelve nonce bytes plus at least one sealed byte; the copy below would read past the end of a
  // shorter input.
  if (!bytes || bytes->size() < 13) return std::nullopt;
  crypto::AeadNonce nonce;
  std::copy_n(bytes->begin(), nonce.size(), nonce.begin());
  auto opened = crypto::aead_open(key, nonce, ByteView(*bytes).subspan(nonce.size()));
  if (!opened) return std::nullopt;
  std::string text(as_chars(*opened));
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool is_valid_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  if (name.front() == '-' || name.back() == '-' || name.find("--") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

Bytes request_bytes(std::string_view method, std::string_view path, std::string_view body_hash,
                    std::uint64_t at) {
  // Signer and checker must use the same tag and field order, or the signature will not match.
  return SigningBytes("quor/registry/request/v1").text(method).text(path).text(body_hash).u64(at).bytes();
}

}  // namespace quor::core::registry
