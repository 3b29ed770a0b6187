// How many exchanges of one protocol a node answers at once, counting only
// what each peer has earned. A connection that has sent nothing holds one of
// a few waiting places, where the oldest gives way to a newcomer and a time
// limit ends the wait; once its first frame is in, it takes an exchange
// place, capped for the protocol and for each peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "core/result.h"
#include "platform/net/connection.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::net {

using namespace std::chrono_literals;

struct ExchangeLimits {
  // For the stream and the first frame of a connection nobody knows yet.
  std::chrono::milliseconds first = 10s;
  // Connections that have sent nothing yet; one more closes the oldest.
  std::size_t waiting = 32;
  // Of those, from one peer; one more closes that peer's oldest.
  std::size_t waiting_per_peer = 4;
  // Exchanges past their first frame at once; one more is turned away.
  std::size_t exchanges = 64;
  // Of those, from one peer.
  std::size_t per_peer = 4;
};

class ExchangeGate : public std::enable_shared_from_this<ExchangeGate> {
 public:
  class Place;

  static std::shared_ptr<ExchangeGate> create(ExchangeLimits limits = {}) {
    return std::shared_ptr<ExchangeGate>(new ExchangeGate(limits));
  }

  ExchangeLimits limits() const;
  void set_limits(ExchangeLimits limits);

  // A waiting place for a connection that has just arrived. When the waiting
  // places are all held, the oldest (the peer's own oldest first) is closed
  // with "busy" to make room.
  Place arrive(const Connection& connection);

  // Exchanges past their first frame, and connections still waiting.
  std::size_t exchanges() const;
  std::size_t waiting() const;

 private:
  explicit ExchangeGate(ExchangeLimits limits) : limits_(limits) {}
  struct Waiter {
    std::uint64_t id;
    Connection connection;
  };
  // Call with mutex_ held.
  void leave_waiting_locked(const NodeId& peer, std::uint64_t id);
  void leave_exchange(const NodeId& peer);

  mutable std::mutex mutex_;  // guards every member below
  ExchangeLimits limits_;
  std::uint64_t next_id_ = 0;
  std::list<Waiter> waiting_;  // oldest first
  std::map<NodeId, std::size_t> waiting_per_peer_;
  std::size_t exchanges_ = 0;
  std::map<NodeId, std::size_t> per_peer_;
};

// One connection's hold on the gate, from its arrival until the exchange
// ends; leaving is the destructor's job, so an aborted task leaves too.
class ExchangeGate::Place {
 public:
  Place(Place&& other) noexcept;
  Place& operator=(Place&&) = delete;
  ~Place();

  // The first wait, under the gate's time limit for it; expiry reads as
  // `on_elapsed`.
  template <class T>
  runtime::Task<Result<T>> first(runtime::Task<Result<T>> op, const char* on_elapsed) {
    auto timed = co_await runtime::timeout(gate_->limits().first, std::move(op));
    co_return runtime::flatten(std::move(timed), on_elapsed);
  }

  // Trades the waiting place for an exchange place once the first frame is
  // in. Fails, closing the connection with "busy", when the protocol or the
  // peer already holds all of its places.
  Status earn();

 private:
  friend class ExchangeGate;
  Place(std::shared_ptr<ExchangeGate> gate, Connection connection, std::uint64_t id)
      : gate_(std::move(gate)), connection_(std::move(connection)), id_(id) {}
  std::shared_ptr<ExchangeGate> gate_;
  Connection connection_;
  std::uint64_t id_ = 0;
  enum class Held { waiting, exchange, none } held_ = Held::waiting;
};

}  // namespace quor::platform::net
