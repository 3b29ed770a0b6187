// JSON of device pairing ("quor/pair/0"): the code's ticket, the new
// device's request, and the answer that hands over the account, with the
// server hand-over record that account backups carry too.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "formats/app_files.h"
#include "formats/endpoint.h"
#include "formats/json/record.h"

namespace quor::p2p::invite {

// One of the account's servers, packed so another device of the account can
// open it.
struct ServerHandover {
  std::string ticket;  // the server document's ticket
  std::optional<std::string> name;
  std::optional<std::string> owner_node_id;
  std::optional<std::string> owner_account;
  friend bool operator==(const ServerHandover&, const ServerHandover&) = default;
};

}  // namespace quor::p2p::invite

namespace quor::p2p::pairing {

// What a pairing code carries.
struct PairingTicket {
  formats::EndpointAddr addr;
  std::string secret;  // 64 hex digits of the standing offer
  friend bool operator==(const PairingTicket&, const PairingTicket&) = default;
};

struct Request {
  std::string secret;
  std::string device_name;
  friend bool operator==(const Request&, const Request&) = default;
};

struct ProfileHandover {
  std::string username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_mime;
  friend bool operator==(const ProfileHandover&, const ProfileHandover&) = default;
};

enum class DenyReason : std::uint8_t { kNoCode, kWrongCode, kCodeInUse, kRefused, kNoAnswer };

struct Approved {
  std::string phrase;  // the recovery phrase: the account's master key
  std::vector<invite::ServerHandover> servers;
  std::vector<state::FriendRecord> friends;
  std::optional<ProfileHandover> profile;
  std::vector<std::string> devices;  // the account's other devices
  friend bool operator==(const Approved&, const Approved&) = default;
};

struct Denied {
  std::optional<DenyReason> reason;
  friend bool operator==(const Denied&, const Denied&) = default;
};

using Response = std::variant<Approved, Denied>;

}  // namespace quor::p2p::pairing

namespace quor::formats::json {

// Older writers may leave out what they do not know.
template <>
struct Record<p2p::invite::ServerHandover> {
  using T = p2p::invite::ServerHandover;
  static constexpr std::string_view name = "ServerHandover";
  static constexpr auto fields = std::tuple{
      required("ticket", &T::ticket),
      defaulted("name", &T::name),
      defaulted("ownerNodeId", &T::owner_node_id),
      defaulted("ownerAccount", &T::owner_account),
  };
};

template <>
struct Record<p2p::pairing::PairingTicket> {
  using T = p2p::pairing::PairingTicket;
  static constexpr std::string_view name = "PairingTicket";
  static constexpr auto fields = std::tuple{required("addr", &T::addr), required("secret", &T::secret)};
};

template <>
struct Record<p2p::pairing::Request> {
  using T = p2p::pairing::Request;
  static constexpr std::string_view name = "Request";
  static constexpr auto fields = std::tuple{required("secret", &T::secret), required("device_name", &T::device_name)};
};

template <>
struct Record<p2p::pairing::ProfileHandover> {
  using T = p2p::pairing::ProfileHandover;
  static constexpr std::string_view name = "ProfileHandover";
  static constexpr auto fields = std::tuple{
      required("username", &T::username),
      when_not_default("fullName", &T::full_name),
      when_not_default("avatarHash", &T::avatar_hash),
      when_not_default("avatarMime", &T::avatar_mime),
  };
};

template <>
struct Enum<p2p::pairing::DenyReason> {
  static constexpr auto names = json::names("noCode", "wrongCode", "codeInUse", "refused", "noAnswer");
  static constexpr bool accepts_index = true;
};

template <>
struct Record<p2p::pairing::Approved> {
  using T = p2p::pairing::Approved;
  static constexpr std::string_view name = "Response::Approved";
  static constexpr auto fields = std::tuple{
      required("phrase", &T::phrase),
      defaulted("servers", &T::servers),
      defaulted("friends", &T::friends),
      defaulted("profile", &T::profile),
      defaulted("devices", &T::devices),
  };
};

template <>
struct Record<p2p::pairing::Denied> {
  using T = p2p::pairing::Denied;
  static constexpr std::string_view name = "Response::Denied";
  static constexpr auto fields = std::tuple{when_not_default("reason", &T::reason)};
};

template <>
struct Tagged<p2p::pairing::Response> {
  static constexpr std::string_view name = "Response", tag = "t";
  static constexpr auto variants = json::names("approved", "denied");
};

}  // namespace quor::formats::json
