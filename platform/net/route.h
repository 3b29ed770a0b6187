// Internal: the ways a connection's packets can travel. QUIC sees one fixed
// path per connection; which socket or relay carries a packet is decided
// here, so a connection survives moving between relay and direct paths.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/net/connection.h"
#include "platform/net/node_addr.h"

namespace quor::platform::net::detail {

struct Route {
  enum class Kind { direct, relay };
  Kind kind = Kind::direct;
  SocketAddr addr;        // direct
  std::string relay_url;  // relay: the relay that knows the peer
  NodeId node{};          // relay: the peer's node id
  friend bool operator==(const Route&, const Route&) = default;
};

// Candidates while the handshake runs (every packet goes to all of them),
// then the route the peer answered on; a direct route replaces a relay one
// once it is proven.
class RouteSet {
 public:
  void set_candidates(std::vector<Route> routes) { candidates_ = std::move(routes); }
  void add_candidate(const Route& route);

  // A packet from the peer was accepted on `route`.
  void on_received(const Route& route, std::chrono::steady_clock::time_point now);
  // A direct route was proven by a ping answered through it.
  void on_direct_proven(const Route& route, std::chrono::steady_clock::time_point now);

  // Where the next packet goes; valid until the set changes.
  std::span<const Route> targets() const;
  PathKind kind(std::chrono::steady_clock::time_point now) const;
  std::optional<SocketAddr> direct_address() const;
  const std::optional<Route>& relay() const { return relay_; }
  const std::optional<Route>& direct() const { return direct_; }
  const std::vector<Route>& candidates() const { return candidates_; }

 private:
  std::vector<Route> candidates_;
  std::optional<Route> direct_;  // selected direct route
  std::optional<Route> relay_;   // relay route the peer is known on
  std::chrono::steady_clock::time_point last_direct_rx_{}, last_relay_rx_{};
};

}  // namespace quor::platform::net::detail
