// JSON of the VPS host protocol: the four requests a device writes and the
// five answers it reads, tagged by "t" (keys snake_case; the records carried
// keep their own).
#pragma once

#include "core/host.h"
#include "formats/claim.h"
#include "formats/host.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

namespace host_request = core::host::request;
namespace host_response = core::host::response;

// Keys here are snake_case, so the certificate is "device_cert", whereas the join door writes
// "deviceCert" for its own. Field tables can't be copied between the two protocols unchanged.
template <>
struct Record<host_request::Bind> {
  using T = host_request::Bind;
  static constexpr std::string_view name = "HostRequest::Bind";
  static constexpr auto fields = std::tuple{
      required("code", &T::code),
      required("ticket", &T::ticket),
      required("device_cert", &T::device_cert),
      required("binding", &T::binding),
  };
};
// Unlike Bind, this carries neither code nor ticket: the certificate and the binding are the whole
// request.
template <>
struct Record<host_request::Unbind> {
  using T = host_request::Unbind;
  static constexpr std::string_view name = "HostRequest::Unbind";
  static constexpr auto fields = std::tuple{required("device_cert", &T::device_cert), required("binding", &T::binding)};
};
template <>
struct Record<host_request::Status> {
  using T = host_request::Status;
  static constexpr std::string_view name = "HostRequest::Status";
  static constexpr auto fields =
      std::tuple{required("namespace", &T::namespace_id), required("device_cert", &T::device_cert)};
};
// Has the same two keys as the Status request, so the tag alone tells the two apart.
template <>
struct Record<host_request::Presence> {
  using T = host_request::Presence;
  static constexpr std::string_view name = "HostRequest::Presence";
  static constexpr auto fields =
      std::tuple{required("namespace", &T::namespace_id), required("device_cert", &T::device_cert)};
};
template <>
struct Tagged<core::host::HostRequest> {
  static constexpr std::string_view name = "HostRequest", tag = "t";
  // Paired by position with the alternatives of core::host::HostRequest, so a new request needs
  // its name at the matching place in this list.
  static constexpr auto variants = json::names("bind", "unbind", "status", "presence");
};

template <>
struct Record<host_response::Bound> {
  using T = host_response::Bound;
  static constexpr std::string_view name = "HostResponse::Bound";
  static constexpr auto fields = std::tuple{required("binding", &T::binding)};
};
template <>
struct Record<host_response::Unbound> {
  static constexpr std::string_view name = "HostResponse::Unbound";
  static constexpr std::tuple<> fields{};
};
template <>
struct Record<host_response::Status> {
  using T = host_response::Status;
  static constexpr std::string_view name = "HostResponse::Status";
  // The last three fields are defaulted rather than required, so an answer holding just "held" and
  // "peers" is still accepted. Making one of them required would turn such answers into errors.
  static constexpr auto fields = std::tuple{
      required("held", &T::held),
      required("peers", &T::peers),
      defaulted("devices", &T::devices),
      defaulted("relay", &T::relay),
      defaulted("relay_cert", &T::relay_cert),
  };
};
template <>
struct Record<host_response::Presence> {
  using T = host_response::Presence;
  static constexpr std::string_view name = "HostResponse::Presence";
  static constexpr auto fields = std::tuple{required("claims", &T::claims), required("last_seen", &T::last_seen)};
};
// Carries a reason, unlike the join door's Refused, which has no fields.
template <>
struct Record<host_response::Refused> {
  using T = host_response::Refused;
  static constexpr std::string_view name = "HostResponse::Refused";
  static constexpr auto fields = std::tuple{required("reason", &T::reason)};
};
template <>
struct Tagged<core::host::HostResponse> {
  static constexpr std::string_view name = "HostResponse", tag = "t";
  // "status" and "presence" are also request tags. The type being read, not the tag, settles
  // whether a message is a request or an answer, so the shared names don't clash. Order again
  // follows the variant's alternatives.
  static constexpr auto variants = json::names("bound", "unbound", "status", "presence", "refused");
};

}  // namespace quor::formats::json
