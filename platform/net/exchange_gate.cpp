/*
 * Tracks connections in two stages under one mutex: silent ones in an age-ordered list, and those
 * granted an exchange. arrive() puts a connection in the first stage and hands out a Place, earn()
 * moves it to the second, and the Place's destructor returns whatever is still held. A per-peer
 * count is erased when it reaches zero, so the maps don't grow with every peer ever seen.
 */
#include "platform/net/exchange_gate.h"

#include <algorithm>
#include <utility>

namespace quor::platform::net {

ExchangeLimits ExchangeGate::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

// Applies to later arrivals and earn() calls; places already held stay, even above a lowered
// limit.
void ExchangeGate::set_limits(ExchangeLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

std::size_t ExchangeGate::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

std::size_t ExchangeGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

ExchangeGate::Place ExchangeGate::arrive(const Connection& connection) {
  const NodeId& peer = connection.remote_node_id();
  std::optional<Connection> evicted;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    auto victim = waiting_.end();
    // The peer's own share is tested first, so with a share of 4 its fifth silent connection costs
    // it its own oldest, not another peer's. A limit of 0 acts as 1.
    if (waiting_per_peer_[peer] >= std::max<std::size_t>(limits_.waiting_per_peer, 1)) {
      victim = std::find_if(waiting_.begin(), waiting_.end(),
                            [&](const Waiter& w) { return w.connection.remote_node_id() == peer; });
    } else if (waiting_.size() >= std::max<std::size_t>(limits_.waiting, 1)) {
      victim = waiting_.begin();
    }
    if (victim != waiting_.end()) {
      evicted = victim->connection;
      leave_waiting_locked(victim->connection.remote_node_id(), victim->id);
    }
    // Ids are not reused, so a Place whose waiter was evicted cannot remove a later one.
    id = ++next_id_;
    waiting_.push_back(Waiter{id, connection});
    ++waiting_per_peer_[peer];
  }
  // The evicted connection's task fails its wait and leaves through its
  // Place, which finds its waiting place already gone.
  if (evicted) evicted->close(0, "busy");
  return Place(shared_from_this(), connection, id);
}

void ExchangeGate::leave_waiting_locked(const NodeId& peer, std::uint64_t id) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.id == id; });
  // Normal after an eviction; returning here keeps the peer's count from dropping twice.
  if (it == waiting_.end()) return;
  waiting_.erase(it);
  auto count = waiting_per_peer_.find(peer);
  if (count != waiting_per_peer_.end() && --count->second == 0) waiting_per_peer_.erase(count);
}

// Takes the mutex itself, unlike leave_waiting_locked(), so the caller must not hold it.
void ExchangeGate::leave_exchange(const NodeId& peer) {
  std::lock_guard lock(mutex_);
  --exchanges_;
  auto count = per_peer_.find(peer);
  if (count != per_peer_.end() && --count->second == 0) per_peer_.erase(count);
}

// The source is left holding nothing, so one place is given back once.
ExchangeGate::Place::Place(Place&& other) noexcept
    : gate_(std::move(other.gate_)),
      connection_(std::move(other.connection_)),
      id_(other.id_),
      held_(std::exchange(other.held_, Held::none)) {}

ExchangeGate::Place::~Place() {
  if (!gate_) return;
  if (held_ == Held::waiting) {
    std::lock_guard lock(gate_->mutex_);
    gate_->leave_waiting_locked(connection_.remote_node_id(), id_);
  } else if (held_ == Held::exchange) {
    gate_->leave_exchange(connection_.remote_node_id());
  }
}

Status ExchangeGate::Place::earn() {
  const NodeId& peer = connection_.remote_node_id();
  const char* refused = nullptr;
  {
    std::lock_guard lock(gate_->mutex_);
    // The waiting place goes before the limits are tested, so a refused Place has nothing left to
    // return.
    if (held_ == Held::waiting) gate_->leave_waiting_locked(peer, id_);
    held_ = Held::none;
    const auto& limits = gate_->limits_;
    auto count = gate_->per_peer_.find(peer);
    if (gate_->exchanges_ >= limits.exchanges) {
      refused = "too many exchanges at once";
    } else if (count != gate_->per_peer_.end() && count->second >= limits.per_peer) {
      refused = "too many exchanges at once from one peer";
    } else {
      ++gate_->exchanges_;
      ++gate_->per_peer_[peer];
      held_ = Held::exchange;
    }
  }
  if (refused) {
    connection_.close(0, "busy");
    return fail(refused);
  }
  return ok();
}

}  // namespace quor::platform::net
