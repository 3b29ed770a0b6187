// Where a server or friend named by the interface lives: on the peer-to-peer
// side (a replicated document) or on a Standard instance.
#pragma once

#include <string_view>
#include <variant>

#include "src/error.h"
#include "platform/docs/keys.h"
#include "src/standard/registry.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::route {

class Server {
 public:
  struct Private {
    platform::docs::NamespaceId namespace_id;
  };
  struct Standard {
    standard::ServerRecord record;
  };

  explicit Server(Private p) : value_(std::move(p)) {}
  explicit Server(Standard s) : value_(std::move(s)) {}

  const std::variant<Private, Standard>& value() const { return value_; }
  // The namespace id of a peer-to-peer server; the Standard refusal for one
  // on an instance.
  error::AppResult<platform::docs::NamespaceId> as_private() &&;

 private:
  std::variant<Private, Standard> value_;
};

class Friend {
 public:
  struct Private {};
  struct Standard {
    standard::FriendRecord record;
  };

  explicit Friend(Private p) : value_(p) {}
  explicit Friend(Standard s) : value_(std::move(s)) {}

  const std::variant<Private, Standard>& value() const { return value_; }
  error::AppResult<void> as_private() &&;

 private:
  std::variant<Private, Standard> value_;
};

// Routes a server id: "std-…" ids through the Standard registry, anything
// else as a namespace id.
error::AppResult<Server> server(const p2p::state::AppState& state, std::string_view id);

// A friend known to the Standard registry lives there; any other on the
// peer-to-peer side.
Friend friend_of(const p2p::state::AppState& state, std::string_view account);

// "this is a Standard server, on {host}, and this version of Quor cannot do
// that on one yet", {host} being the address after its "://".
error::AppError standard_not_supported(std::string_view instance);

}  // namespace quor::route
