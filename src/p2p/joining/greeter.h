// The answering side of "quor/join/0": a device that runs a server checks a
// newcomer's invite, asks its user when the invite says so, admits the
// account and hands back the server's write ticket. It also keeps the join
// requests that wait for the user's answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/door.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"

namespace quor::platform::shell {
class Shell;
}
namespace quor::p2p::state {
class AppState;
}

namespace quor::p2p::joining {

using namespace std::chrono_literals;

inline constexpr std::string_view kTarget = "quor::p2p::joining";

// Waits and bounds of the join exchange; tests shorten the waits.
struct Limits {
  // A joiner has `gate.first` to send its request: it has proved nothing
  // yet and must not hold a task. Join exchanges at once are `gate.exchanges`;
  // one more is closed at once.
  platform::net::ExchangeLimits gate{.first = 15s, .exchanges = 64};
  // After an answer that ends the exchange, for the joiner to close.
  std::chrono::milliseconds close = 10s;
  // For the user to answer an ask-first invite.
  std::chrono::milliseconds ask = 120s;
  // create_invite: for this device to reach its home relay.
  std::chrono::milliseconds online = 6s;
  // Requests waiting for the user at once; one more is declined.
  std::size_t pending = 16;
};

class Greeter : public platform::net::ProtocolHandler, public std::enable_shared_from_this<Greeter> {
 public:
  // What one exchange comes to (defined where it is used).
  struct Verdict;

  static std::shared_ptr<Greeter> create() { return std::shared_ptr<Greeter>(new Greeter()); }

  // The application whose state answers joins; none is held strongly, as the
  // application holds the node that holds this Greeter.
  void serve(std::weak_ptr<platform::shell::Shell> app);
  Limits limits() const;
  void set_limits(Limits limits);

  // Runs `handle`; a failure is logged as "a join request ended without a
  // join". Always succeeds towards the router.
  platform::runtime::Task<Status> accept(platform::net::Connection connection) override;
  // One join exchange; the error says why nobody was admitted.
  platform::runtime::Task<Status> handle(platform::net::Connection connection);

  // Shows the request to the user ("join-requested") and waits for the
  // answer; "join-request-finished" follows whatever ends the wait. A device
  // that already has a request waiting, or a full table, is not asked: no.
  platform::runtime::Task<bool> ask(std::string server_name, const core::door::JoinRequest& request);
  // Hands the user's answer to a waiting request; false when none waits.
  bool decide(std::string_view request_id, bool allow);

 private:
  Greeter();
  struct Pending {
    platform::runtime::Sender<bool> answer;
    std::string device;
  };
  class InviteLocks;
  // The checks after the request proved who sent it, through the admission.
  platform::runtime::Task<Verdict> judge(state::AppState& state,
                                         const core::door::JoinRequest& request, std::string device);

  mutable std::mutex mutex_;  // guards every member below
  std::weak_ptr<platform::shell::Shell> app_;
  Limits limits_;
  std::map<std::string, Pending, std::less<>> pending_;
  const std::shared_ptr<InviteLocks> locks_;
  const std::shared_ptr<platform::net::ExchangeGate> gate_;
};

}  // namespace quor::p2p::joining
