// The answering side of friend requests: the node's handler of
// "quor/friend/0". It checks each request, accepts friends at once, and
// otherwise asks the user, one request at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}

namespace quor::p2p::friending {

using namespace std::chrono_literals;

struct Limits {
  // For the user to answer a request.
  std::chrono::milliseconds ask = 120s;
  // After a refusal, for the asker to close.
  std::chrono::milliseconds close = 10s;
  // Requests waiting for the user, the one shown included, from devices
  // this account shares no server with. One device, and one account, waits
  // once; more are declined: a stranger must not hold tasks forever.
  std::size_t waiting = 8;
  // The same for devices it shares a server with. Their requests go ahead
  // of strangers', whom a flood of made-up accounts can imitate for free.
  std::size_t waiting_known = 8;
  // After the acceptance, for the asker to take us up and close.
  std::chrono::milliseconds taken_up = 60s;
  // The request must come within `gate.first`.
  platform::net::ExchangeLimits gate{.first = 10s, .exchanges = 64, .per_peer = 4};
};

class Friending : public platform::net::ProtocolHandler, public std::enable_shared_from_this<Friending> {
 public:
  static std::shared_ptr<Friending> create() { return std::shared_ptr<Friending>(new Friending()); }

  // The application whose state answers requests; held weakly, as the
  // application holds the node that holds this handler.
  void serve(std::weak_ptr<platform::shell::Shell> app);
  void set_limits(Limits limits);

  // Runs `handle`; a failure is logged as "a friend request ended without a
  // friendship". Always succeeds towards the router.
  platform::runtime::Task<Status> accept(platform::net::Connection connection) override;
  // One request; the error says why it ended without a friendship.
  platform::runtime::Task<Status> handle(platform::net::Connection connection);

  // Hands the user's answer to the request waiting for it; false when none
  // waits.
  bool decide(bool accept);

 private:
  Friending() : gate_(platform::net::ExchangeGate::create(Limits{}.gate)) {}
  class Turn;
  struct Waiting {
    std::uint64_t id;
    std::string account;
    std::string device;
    bool known;  // a device this account shares a server with
  };
  // The request shown next: the oldest known one, else the oldest.
  // Call with mutex_ held.
  const Waiting* next_locked() const;
  // Shows the request and waits for the user; true only for a yes in time.
  // A stranger's request gives way, declined, to a known device's.
  platform::runtime::Task<bool> ask(std::shared_ptr<platform::shell::Shell> app, const Waiting& request,
                                    const std::string& username, const std::string& device_name);

  const std::shared_ptr<platform::net::ExchangeGate> gate_;
  mutable std::mutex mutex_;  // guards every member below
  std::weak_ptr<platform::shell::Shell> app_;
  Limits limits_;
  // The answer of the request shown, and whether it is a known device's.
  std::optional<platform::runtime::Sender<bool>> pending_;
  bool pending_known_ = false;
  std::list<Waiting> waiting_;  // in arrival order
  std::uint64_t next_id_ = 0;
  std::optional<std::uint64_t> shown_;
  platform::runtime::Condition turn_;
};

// Answers Declined, finishes and lets the asker close within `close`.
platform::runtime::Task<Status> decline(platform::net::Connection& connection, platform::net::SendStream& send,
                                        std::chrono::milliseconds close);

}  // namespace quor::p2p::friending
