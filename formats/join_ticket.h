// The record inside an invite ticket ("quor-join:"): which server, whom to
// ask, and with which invite and secret.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/endpoint.h"
#include "formats/json/record.h"

namespace quor::p2p::invite {

struct JoinTicket {
  std::string namespace_id;
  std::vector<formats::EndpointAddr> greeters;  // peers that take join requests
  std::string invite_id;
  std::string secret;  // hex of the 32-byte invite secret, checked when used
  std::optional<std::string> name;
  std::optional<std::string> owner;
  friend bool operator==(const JoinTicket&, const JoinTicket&) = default;
};

}  // namespace quor::p2p::invite

namespace quor::formats::json {

template <>
struct Record<p2p::invite::JoinTicket> {
  using T = p2p::invite::JoinTicket;
  static constexpr std::string_view name = "JoinTicket";
  static constexpr auto fields = std::tuple{
      required("namespace", &T::namespace_id),
      required("greeters", &T::greeters),
      required("inviteId", &T::invite_id),
      required("secret", &T::secret),
      when_not_default("name", &T::name),
      when_not_default("owner", &T::owner),
  };
};

}  // namespace quor::formats::json
