/*
 * Converts a host code between its record and the prefixed text people pass around. Decoding
 * undoes the steps of encoding in reverse: prefix, base64, then JSON.
 */
#include "formats/host.h"

#include "core/base64.h"
#include "core/unicode.h"

namespace quor::formats {

Result<core::host::HostCode> decode_host_code(std::string_view text) {
  text = core::trim_white_space(text);
  if (text.size() < kHostCodePrefix.size() || !text.starts_with(kHostCodePrefix)) {
    return fail("that is not a Quor host code");
  }
  // The alphabet and padding must match those in encode_host_code.
  auto bytes = core::base64_decode(text.substr(kHostCodePrefix.size()), core::Base64Alphabet::url_safe,
                                   core::Base64Padding::unpadded);
  if (!bytes) return fail(std::move(bytes).error().context("that host code is damaged"));
  auto code = json::read<core::host::HostCode>(as_chars(*bytes));
  // Bad base64 and bad JSON share this outer message; the cause kept beneath it tells them apart.
  if (!code) return fail(std::move(code).error().context("that host code is damaged"));
  return code;
}

std::string encode_host_code(const core::host::HostCode& code) {
  return std::string(kHostCodePrefix) + core::base64_encode(as_bytes(json::write(code)),
                                                            core::Base64Alphabet::url_safe,
                                                            core::Base64Padding::unpadded);
}

}  // namespace quor::formats
