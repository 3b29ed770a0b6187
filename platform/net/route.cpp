#include "platform/net/route.h"

#include <algorithm>

namespace quor::platform::net::detail {

namespace {
// A path that carried nothing for this long no longer counts as in use.
constexpr auto kPathRecent = std::chrono::seconds(5);
}  // namespace

void RouteSet::add_candidate(const Route& route) {
  if (std::find(candidates_.begin(), candidates_.end(), route) == candidates_.end()) {
    candidates_.push_back(route);
  }
}

void RouteSet::on_received(const Route& route, std::chrono::steady_clock::time_point now) {
  if (route.kind == Route::Kind::relay) {
    relay_ = route;
    last_relay_rx_ = now;
    return;
  }
  last_direct_rx_ = now;
  // A direct route the peer answered on during the handshake is taken as
  // is: the handshake authenticates it. Once a relay carries the connection,
  // moving off it goes through on_direct_proven.
  if (!direct_ && !relay_) direct_ = route;
}

void RouteSet::on_direct_proven(const Route& route, std::chrono::steady_clock::time_point now) {
  direct_ = route;
  last_direct_rx_ = now;
}

std::span<const Route> RouteSet::targets() const {
  if (direct_) return {&*direct_, 1};
  if (relay_) return {&*relay_, 1};
  return candidates_;
}

PathKind RouteSet::kind(std::chrono::steady_clock::time_point now) const {
  bool direct_recent = direct_ && now - last_direct_rx_ < kPathRecent;
  bool relay_recent = relay_ && now - last_relay_rx_ < kPathRecent;
  if (direct_ && relay_recent && direct_recent) return PathKind::mixed;
  if (direct_) return PathKind::direct;
  if (relay_) return PathKind::relay;
  return PathKind::none;
}

std::optional<SocketAddr> RouteSet::direct_address() const {
  if (direct_) return direct_->addr;
  return std::nullopt;
}

}  // namespace quor::platform::net::detail
