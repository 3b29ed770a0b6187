// JSON of a server's binding to a VPS host (keys camelCase), and of the host
// code with its text form.
#pragma once

#include <string>
#include <string_view>

#include "core/host.h"
#include "core/result.h"
#include "formats/json/record.h"

namespace quor::formats::json {

template <>
struct Record<core::host::HostBinding> {
  using T = core::host::HostBinding;
  static constexpr std::string_view name = "HostBinding";
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id),
      required("nodeId", &T::node_id),
      required("address", &T::address),
      required("boundAt", &T::bound_at),
      optional("unboundAt", &T::unbound_at),
      required("ownerAccount", &T::owner_account),
      required("ownerSignature", &T::owner_signature),
      required("hostSignature", &T::host_signature),
  };
};

template <>
struct Record<core::host::HostCode> {
  using T = core::host::HostCode;
  static constexpr std::string_view name = "HostCode";
  static constexpr auto fields = std::tuple{
      required("nodeId", &T::node_id),
      required("address", &T::address),
      required("secret", &T::secret),
  };
};

}  // namespace quor::formats::json

namespace quor::formats {

inline constexpr std::string_view kHostCodePrefix = "quor-host:";

// "quor-host:" and the URL-safe, unpadded base64 of the code's JSON. White
// space around the text is ignored. Fails with "that is not a Quor host code"
// or "that host code is damaged" (the underlying error as its cause).
Result<core::host::HostCode> decode_host_code(std::string_view text);
std::string encode_host_code(const core::host::HostCode& code);

}  // namespace quor::formats
