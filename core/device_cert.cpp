#include "core/device_cert.h"

#include "core/crypto.h"
#include "core/hex.h"
#include "core/public_key.h"

namespace quor::core::schema {
namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_u64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_text(Bytes& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

Bytes DeviceCert::signing_bytes(std::string_view account, std::string_view device,
                                std::string_view device_name, std::uint64_t issued_at) {
  constexpr std::string_view kTag = "quor/device-cert/v1";
  Bytes out(kTag.begin(), kTag.end());
  put_text(out, account);
  put_text(out, device);
  put_text(out, device_name);
  put_u64(out, issued_at);
  return out;
}

bool DeviceCert::verify(const DeviceCert& cert) {
  auto key = parse_public_key(cert.account);
  if (!key) return false;
  auto sig = hex_decode_array<64>(cert.signature);
  if (!sig) return false;
  return crypto::verify(*key, signing_bytes(cert.account, cert.device, cert.device_name, cert.issued_at),
                        *sig);
}

}  // namespace quor::core::schema
