// Bindings of a server to a VPS host: the record that the owner and the VPS
// both sign, the choice of the binding in force and when a binding ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/claim.h"
#include "core/crypto.h"
#include "core/schema.h"

namespace quor::core::host {

struct HostBinding {
  std::string namespace_id;
  std::string node_id;
  std::string address;
  std::uint64_t bound_at = 0;
  std::optional<std::uint64_t> unbound_at;
  std::string owner_account;
  std::string owner_signature;
  std::string host_signature;

  // A binding in force (no unbound_at) with both signatures still empty.
  static HostBinding create(std::string namespace_id, std::string node_id, std::string address,
                            std::string owner_account, std::uint64_t bound_at);

  // What the owner signs: everything, unbound_at included, so ending a
  // binding needs the owner again.
  Bytes owner_bytes() const;
  // What the VPS signs: no unbound_at, so its acceptance holds for the ended copy.
  Bytes host_bytes() const;

  bool owner_signed() const;
  bool host_signed() const;
  // Belongs to that server, made by one of those owners, and signed by both sides.
  bool verify(std::string_view namespace_id, std::span<const std::string> owners) const;
  // The VPS's node key, none when node_id does not parse.
  std::optional<crypto::PublicKey> endpoint_id() const;

  friend bool operator==(const HostBinding&, const HostBinding&) = default;
};

// The proof that a VPS admitted a member on the owner's behalf.
struct HostGrant {
  HostBinding binding;
  schema::InviteRecord invite;

  friend bool operator==(const HostGrant&, const HostGrant&) = default;
};

// What a VPS's host code names: its node id, its address and a secret the
// bind request carries back. The code's text form is read and written with
// the record encodings ("quor-host:" and URL-safe base64 of the JSON).
struct HostCode {
  std::string node_id;
  std::string address;
  std::string secret;

  friend bool operator==(const HostCode&, const HostCode&) = default;
};

// The binding in force: the newest by bound_at (an ended copy ranks above the
// copy in force, later entries above earlier ones); none when that one has ended.
std::optional<HostBinding> current(std::span<const HostBinding> bindings);

// When `binding` stopped being in force: the earliest of its copies'
// unbound_at and of the bound_at of every later, different binding.
std::optional<std::uint64_t> ended_at(std::span<const HostBinding> bindings, const HostBinding& binding);

// The questions a device asks a server's VPS host over "quor/host/1", one
// per connection, each answered by one HostResponse.
namespace request {
// The owner hands the server to the host: `binding` is signed by the owner,
// its host signature still empty.
struct Bind {
  std::string code;    // the host code's secret
  std::string ticket;  // the server document's ticket
  schema::DeviceCert device_cert;
  HostBinding binding;
  friend bool operator==(const Bind&, const Bind&) = default;
};
// The owner takes the server back: the ended binding as written in the document.
struct Unbind {
  schema::DeviceCert device_cert;
  HostBinding binding;
  friend bool operator==(const Unbind&, const Unbind&) = default;
};
struct Status {
  std::string namespace_id;
  schema::DeviceCert device_cert;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Presence {
  std::string namespace_id;
  schema::DeviceCert device_cert;
  friend bool operator==(const Presence&, const Presence&) = default;
};
}  // namespace request
using HostRequest = std::variant<request::Bind, request::Unbind, request::Status, request::Presence>;

namespace response {
// The binding as sent, now countersigned by the host.
struct Bound {
  HostBinding binding;
  friend bool operator==(const Bound&, const Bound&) = default;
};
struct Unbound {
  friend bool operator==(const Unbound&, const Unbound&) = default;
};
struct Status {
  bool held = false;
  std::uint32_t peers = 0;
  std::vector<std::string> devices;
  std::optional<std::string> relay;       // a relay the host offers the members
  std::optional<std::string> relay_cert;  // hex SHA-256 of that relay's certificate, pinned
  friend bool operator==(const Status&, const Status&) = default;
};
struct Presence {
  std::vector<claim::Claim> claims;
  std::map<std::string, std::uint64_t> last_seen;  // account id to time
  friend bool operator==(const Presence&, const Presence&) = default;
};
// `reason` is a sentence for the user.
struct Refused {
  std::string reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace response
using HostResponse =
    std::variant<response::Bound, response::Unbound, response::Status, response::Presence, response::Refused>;

}  // namespace quor::core::host
