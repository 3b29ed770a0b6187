// The device certificate: an account's signed statement that a device
// belongs to it, with the device's name and the time it was issued.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace quor::core::schema {

struct DeviceCert {
  std::string account;
  std::string device;
  std::string device_name;
  std::uint64_t issued_at = 0;
  std::string signature;  // 128 lower-case hex digits

  // The tag "quor/device-cert/v1", then each text as a 32-bit big-endian
  // length and its bytes, then the time as 64-bit big-endian.
  static Bytes signing_bytes(std::string_view account, std::string_view device,
                             std::string_view device_name, std::uint64_t issued_at);
  // Strict Ed25519 check of the signature by the account's key.
  static bool verify(const DeviceCert& cert);

  friend bool operator==(const DeviceCert&, const DeviceCert&) = default;
};

}  // namespace quor::core::schema
