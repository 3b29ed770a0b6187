/*
 * Frames the join exchange's messages and checks who is asking and whether they hold the invite's
 * secret. Reading takes the length first and tests it against the caller's limit before touching
 * the payload.
 */
#include "core/door.h"

#include "core/hex.h"
#include "core/public_key.h"

namespace quor::core::door {

bool JoinRequest::is_honest(const crypto::PublicKey& sender) const {
  if (account != device_cert.account) return false;
  // Ties the certificate to the connecting key, so presenting another device's certificate fails.
  if (public_key_text(sender) != device_cert.device) return false;
  return schema::DeviceCert::verify(device_cert);
}

Result<Bytes> write_frame(std::string_view payload) {
  if (payload.size() > UINT32_MAX) return fail("frame too large");
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes out;
  out.reserve(kFrameHeaderLen + payload.size());
  // Least significant byte first: a payload of 300 bytes starts with 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<std::uint32_t> read_frame_length(std::span<const std::uint8_t, kFrameHeaderLen> header,
                                        std::uint32_t limit) {
  // Each byte is widened before shifting, since a plain byte promotes to signed int and 0x80 or
  // more shifted by 24 would not fit.
  const std::uint32_t n = std::uint32_t{header[0]} | (std::uint32_t{header[1]} << 8) |
                          (std::uint32_t{header[2]} << 16) | (std::uint32_t{header[3]} << 24);
  if (n > limit) return fail("frame too large");
  return n;
}

Result<SplitFrame> read_frame(ByteView buffer, std::uint32_t limit) {
  if (buffer.size() < kFrameHeaderLen) return fail("the frame ended early");
  const std::uint32_t n = QUOR_TRY(read_frame_length(buffer.first<kFrameHeaderLen>(), limit));
  const ByteView body = buffer.subspan(kFrameHeaderLen);
  if (body.size() < n) return fail("the frame ended early");
  // Both parts are views into the caller's buffer, which must outlive them.
  return SplitFrame{body.first(n), body.subspan(n)};
}

bool constant_time_eq(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile std::uint8_t acc = 0;
  // Differing bits gather in acc, which stays zero when every pair of bytes matches.
  for (std::size_t i = 0; i < a.size(); ++i) acc = acc | (a[i] ^ b[i]);
  return acc == 0;
}

bool secret_matches(std::string_view secret_hex, std::string_view secret_hash) {
  const Bytes secret = hex_decode(secret_hex).value_or(Bytes{});
  const std::string hash = schema::invite_secret_hash(secret);
  // Hashes are compared as text, so the stored one must have exactly the form invite_secret_hash
  // returns.
  return constant_time_eq(as_bytes(hash), as_bytes(secret_hash));
}

}  // namespace quor::core::door
