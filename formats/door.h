// JSON of the join door's messages: the request a joining device sends and
// the greeter's answers, tagged by "t".
#pragma once

#include "core/door.h"
#include "formats/json/record.h"
#include "formats/schema.h"

namespace quor::formats::json {

// The strings are the keys on the wire and stand apart from the member names: namespace_id travels
// as "namespace", a word C++ reserves, and invite_id as "inviteId". Renaming a member leaves the
// JSON alone, while changing a string cuts off devices that use the old key.
template <>
struct Record<core::door::JoinRequest> {
  using T = core::door::JoinRequest;
  static constexpr std::string_view name = "JoinRequest";
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id), required("inviteId", &T::invite_id),
      required("secret", &T::secret),          required("account", &T::account),
      required("deviceCert", &T::device_cert), required("username", &T::username),
  };
};

template <>
struct Record<core::door::Admitted> {
  static constexpr std::string_view name = "JoinResponse::Admitted";
  static constexpr auto fields = std::tuple{required("ticket", &core::door::Admitted::ticket)};
};
template <>
struct Record<core::door::Refused> {
  static constexpr std::string_view name = "JoinResponse::Refused";
  // No fields, so unlike Closed and Elsewhere a refusal gives the joining device no reason, just
  // its tag.
  static constexpr std::tuple<> fields{};
};
template <>
struct Record<core::door::Closed> {
  static constexpr std::string_view name = "JoinResponse::Closed";
  static constexpr auto fields = std::tuple{required("reason", &core::door::Closed::reason)};
};
template <>
struct Record<core::door::Declined> {
  static constexpr std::string_view name = "JoinResponse::Declined";
  static constexpr std::tuple<> fields{};
};
template <>
struct Record<core::door::Elsewhere> {
  static constexpr std::string_view name = "JoinResponse::Elsewhere";
  static constexpr auto fields = std::tuple{required("reason", &core::door::Elsewhere::reason)};
};
template <>
struct Tagged<core::door::JoinResponse> {
  static constexpr std::string_view name = "JoinResponse", tag = "t";
  // The names carry no types, so they pair with the alternatives of core::door::JoinResponse by
  // position. Reordering either list alone would send one answer under another's tag.
  static constexpr auto variants = json::names("admitted", "refused", "closed", "declined", "elsewhere");
};

}  // namespace quor::formats::json
