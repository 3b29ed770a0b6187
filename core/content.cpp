#include "core/content.h"

#include "core/signing_bytes.h"
#include "core/unicode.h"

namespace quor::core::content {

bool is_content_key(ByteView key) {
  std::string_view text = as_chars(key);
  // Like every key parser: a key that is not UTF-8 text is no key of ours.
  if (!is_valid_utf8(text)) return false;
  if (text.starts_with("msg/") || text.starts_with("react/") || text.starts_with("del/")) return true;
  if (!text.starts_with("channel/")) return false;
  std::string_view rest = text.substr(8);
  const auto slash = rest.find('/');
  return slash != std::string_view::npos && slash > 0 && rest.substr(slash).starts_with("/msg/");
}

crypto::Seed derive_secret(const crypto::Seed& server_secret) {
  return crypto::sha256(SigningBytes("quor/content-namespace/v1").raw(server_secret).bytes());
}

}  // namespace quor::core::content
