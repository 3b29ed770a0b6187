// JSON of a server's binding to a VPS host (keys camelCase).
#pragma once

#include "core/host.h"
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

}  // namespace quor::formats::json
