/*
 * Reads minisign keys and signatures from text and checks a file against them. Both parsers first
 * unwrap an optional outer Base64 layer, split the text into lines, and check layout, lengths and
 * algorithm letters before copying any bytes. verify then takes the parsed values and requires the
 * key id, the file's signature and the comment's signature to match, in that order.
 */
#include "src/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base64.h"

namespace quor::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, the 8-byte key id, then the key; signatures have the same head. That is
// why the parsers copy from offsets 2 and 10.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// A configuration often carries the whole file in Base64; unwrap it when the
// decoded bytes are such a file.
std::string unwrap(std::string_view text) {
  // Text that is neither form is returned trimmed, and the parsers decide. A bare key line also
  // decodes as Base64, but its bytes do not begin with the comment prefix, so it stays as it is.
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = core::base64_decode(text);
  if (decoded) {
    std::string_view inner(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (inner.starts_with(kUntrusted)) return std::string(inner);
  }
  return std::string(text);
}

template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, const Bytes& from, std::size_t at) {
  // Does no bounds check: the caller must have made sure that `from` holds at least at + N bytes.
  std::memcpy(out.data(), from.data() + at, N);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  static const std::string kRefused = "the update key is not a minisign public key";
  std::string file = unwrap(text);
  auto ls = lines(file);
  std::string_view line;
  if (ls.size() == 1 && !ls[0].starts_with(kUntrusted)) line = ls[0];
  else if (ls.size() == 2 && ls[0].starts_with(kUntrusted)) line = ls[1];
  else return fail(kRefused);
  auto bytes = core::base64_decode(trim(line));
  if (!bytes || bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(kRefused);
  PublicKey key;
  take(key.key_id, *bytes, 2);
  take(key.key, *bytes, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  static const std::string kRefused = "the signature is not in the minisign format";
  std::string file = unwrap(text);
  auto ls = lines(file);
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted)) return fail(kRefused);
  auto sig = core::base64_decode(trim(ls[1]));
  if (!sig || sig->size() != kSignatureBytes || (*sig)[0] != 'E') return fail(kRefused);
  Signature s;
  // "ED" means the hash was signed and "Ed" the file itself; another second letter is refused.
  if ((*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[1] != 'd') return fail(kRefused);
  take(s.key_id, *sig, 2);
  take(s.signature, *sig, 10);
  // Stored without its prefix, because the second signature covers only the text after it.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  auto global = core::base64_decode(trim(ls[3]));
  if (!global || global->size() != s.global_signature.size()) return fail(kRefused);
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  return s;
}

Status verify(const PublicKey& key, const Signature& signature, ByteView file) {
  // Compared first so that a signature by another key is reported with both ids instead of as a
  // file that does not match.
  if (signature.key_id != key.key_id)
    return fail("the signature was made with another key (" + key_id_text(signature.key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  bool good;
  if (signature.prehashed) {
    // The largest output size is 64 bytes, which gives the BLAKE2b-512 hash that prehashed
    // signatures cover.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    good = core::crypto::verify(key.key, hash, signature.signature);
  } else {
    good = core::crypto::verify(key.key, file, signature.signature);
  }
  if (!good) return fail("the signature does not match the file");
  // Joins the 64 signature bytes and the comment text in the order they were signed. Since the
  // signature is part of it, a comment cannot be carried over to another signature.
  Bytes bound(signature.signature.begin(), signature.signature.end());
  bound.insert(bound.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!core::crypto::verify(key.key, bound, signature.global_signature))
    return fail("the trusted comment of the signature has been changed");
  return ok();
}

std::string key_id_text(const KeyId& id) {
  // minisign stores the id little-endian and prints it as one number.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Counts down so that the last byte prints first; the test before the decrement lets the
  // unsigned index reach 0 without wrapping inside the loop. Bytes 01 02 03 04 05 06 07 08 print
  // as 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 0xf];
  }
  return out;
}

}  // namespace quor::minisign
