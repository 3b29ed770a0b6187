// Self-signed TLS certificates for the loopback servers of the tests.
#pragma once

#include <string>

#include "core/crypto.h"

namespace quor::testing {

struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
  core::crypto::Sha256Digest cert_sha256{};  // of the certificate's DER bytes
};

// A fresh P-256 key and a day-long certificate whose subject and issuer are
// CN=`common_name` (no alternative names, so host checks read the CN).
SelfSigned make_self_signed(const std::string& common_name = "localhost");

}  // namespace quor::testing
