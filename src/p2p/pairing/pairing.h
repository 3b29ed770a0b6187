// The offering side of device pairing: the one standing offer behind a
// pairing code, and the handler of "quor/pair/0" that checks a new device's
// secret, asks the user and hands the account over.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "formats/pairing.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}

namespace quor::p2p::pairing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kTarget = "quor::p2p::pairing";

// Waits of one pairing exchange; tests shorten them.
struct Limits {
  // For the user to allow or refuse the new device.
  Clock::duration decision = 120s;
  // After a denial, for the new device to close.
  Clock::duration close = 10s;
  // After the account is handed over, for the new device to read it and
  // close.
  Clock::duration handed_over = 60s;
  // The request must come within `gate.first`. Only one offer stands, so a
  // few exchanges at once are plenty; the rest are strangers guessing.
  platform::net::ExchangeLimits gate{.first = 10s, .exchanges = 8, .per_peer = 2};
};

class Pairing : public platform::net::ProtocolHandler, public std::enable_shared_from_this<Pairing> {
 public:
  // `now` reads the monotonic clock that offers are timed by.
  static std::shared_ptr<Pairing> create(std::function<Clock::time_point()> now = Clock::now);

  // The application whose state is handed over; held weakly, as the
  // application holds the node that holds this handler.
  void serve(std::weak_ptr<platform::shell::Shell> app);
  Limits limits() const;
  void set_limits(Limits limits);

  // The standing offer's code, or a new offer of `lifetime` when none
  // stands; a standing offer keeps its secret and deadline.
  PairingTicket offer(formats::EndpointAddr addr, Clock::duration lifetime);
  // Time left on the standing offer.
  std::optional<Clock::duration> expires_in() const;
  // Moves the deadline to opened + `lifetime`; none (and the offer ended)
  // when that leaves no time, or when no offer stands.
  std::optional<Clock::duration> set_lifetime(Clock::duration lifetime);
  void withdraw();
  // Hands the user's answer to the request that waits; false when none does.
  bool decide(bool allow);
  // This device's id; empty without an application state.
  std::string local_id() const;

  // Runs `handle`; its error is logged, never returned to the router.
  platform::runtime::Task<Status> accept(platform::net::Connection connection) override;
  // One pairing exchange; the error says why nothing was paired.
  platform::runtime::Task<Status> handle(platform::net::Connection connection);

 private:
  explicit Pairing(std::function<Clock::time_point()> now)
      : now_(std::move(now)), gate_(platform::net::ExchangeGate::create(Limits{}.gate)) {}

  struct Offer {
    std::array<std::uint8_t, 32> secret{};
    Clock::time_point opened;
    Clock::time_point deadline;
  };
  struct Pending {
    platform::runtime::Sender<bool> answer;
    std::uint64_t id = 0;
  };
  // The standing offer's secret, dropping an expired one.
  std::optional<std::array<std::uint8_t, 32>> standing_secret();
  // Takes the offer if it still holds `secret`.
  bool take_offer(const std::array<std::uint8_t, 32>& secret);
  // Asks the user; true only for a yes within the limit.
  platform::runtime::Task<std::optional<bool>> ask(platform::shell::Shell& app, std::string_view device_name,
                                                   std::string_view code);

  const std::function<Clock::time_point()> now_;
  const std::shared_ptr<platform::net::ExchangeGate> gate_;

  mutable std::mutex app_mutex_;  // guards app_ and limits_
  std::weak_ptr<platform::shell::Shell> app_;
  Limits limits_;

  mutable std::mutex offer_mutex_;
  std::optional<Offer> offer_;

  mutable std::mutex pending_mutex_;
  std::optional<Pending> pending_;
  std::uint64_t next_pending_ = 0;
};

}  // namespace quor::p2p::pairing
