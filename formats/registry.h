// The registry request header that carries the device's certificate.
#pragma once

#include <string>

#include "core/device_cert.h"

namespace quor::formats {

// The "quor-cert" header: the certificate's compact JSON under the header's
// own camelCase keys, in URL-safe base64 with padding.
std::string cert_header(const core::schema::DeviceCert& cert);

}  // namespace quor::formats
