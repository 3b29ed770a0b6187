/*
 * Streams a device certificate into a JSON writer key by key, then encodes the finished text for
 * use in a request header.
 */
#include "formats/registry.h"

#include "core/base64.h"
#include "formats/json/writer.h"

namespace quor::formats {

std::string cert_header(const core::schema::DeviceCert& cert) {
  // Its own key names, not the certificate's record form.
  json::Writer w;
  w.begin_object();
  w.key("account");
  w.string(cert.account);
  w.key("device");
  w.string(cert.device);
  w.key("deviceName");
  w.string(cert.device_name);
  w.key("issuedAt");
  w.number(cert.issued_at);
  w.key("signature");
  w.string(cert.signature);
  w.end_object();
  // The writer is moved from here, so the object must already be closed and nothing may be written
  // after.
  return core::base64_encode(as_bytes(std::move(w).take()), core::Base64Alphabet::url_safe,
                             core::Base64Padding::padded);
}

}  // namespace quor::formats
