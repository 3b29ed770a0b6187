// The answering side of friend requests: the node's handler of
// "quor/friend/0". It checks each request, accepts friends at once, and
// otherwise asks the user, one request at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.h"
#include "platform/net/router.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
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
  // Requests waiting for the user, the one shown included; one account
  // waits once. More are declined: a stranger must not hold tasks forever.
  std::size_t waiting = 8;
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
  Friending() = default;
  class Turn;
  // Shows the request and waits for the user; true only for a yes in time.
  platform::runtime::Task<bool> ask(std::shared_ptr<platform::shell::Shell> app, const std::string& account,
                                    const std::string& username, const std::string& device_name);

  mutable std::mutex mutex_;  // guards every member below
  std::weak_ptr<platform::shell::Shell> app_;
  Limits limits_;
  std::optional<platform::runtime::Sender<bool>> pending_;
  std::set<std::string, std::less<>> waiting_;  // accounts with a request waiting
  bool shown_ = false;                          // the gate's one permit is taken
  platform::runtime::Notify turn_;
};

// Answers Declined, finishes and lets the asker close within `close`.
platform::runtime::Task<Status> decline(platform::net::Connection& connection, platform::net::SendStream& send,
                                        std::chrono::milliseconds close);

}  // namespace quor::p2p::friending
