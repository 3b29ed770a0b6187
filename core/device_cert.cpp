/*
 * Encodes the certificate's fields and checks the account's signature over them, rebuilding the
 * bytes from the fields themselves.
 */
#include "core/device_cert.h"

#include "core/signature.h"
#include "core/signing_bytes.h"

namespace quor::core::schema {

Bytes DeviceCert::signing_bytes(std::string_view account, std::string_view device,
                                std::string_view device_name, std::uint64_t issued_at) {
  return SigningBytes("quor/device-cert/v1").text(account).text(device).text(device_name).u64(issued_at).bytes();
}

bool DeviceCert::verify(const DeviceCert& cert) {
  // The key comes from the certificate's own account, so callers must compare that account with
  // the one they expect.
  return verify_text(cert.account, cert.signature,
                     signing_bytes(cert.account, cert.device, cert.device_name, cert.issued_at));
}

}  // namespace quor::core::schema
