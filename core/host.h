// The binding of a server to a VPS host, signed by the server's owner and by
// the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor::core::host {

struct HostBinding {
  std::string namespace_id;  // JSON "namespace"
  std::string node_id;
  std::string address;
  std::uint64_t bound_at = 0;
  std::optional<std::uint64_t> unbound_at;
  std::string owner_account;
  std::string owner_signature;
  std::string host_signature;

  friend bool operator==(const HostBinding&, const HostBinding&) = default;
};

}  // namespace quor::core::host
