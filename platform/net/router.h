// Hands every incoming connection to the handler registered for its protocol
// identifier; connections asking for any other identifier are refused in the
// handshake.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/net/connection.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  // Serves one connection, as a task of its own. A failure ends that task
  // only; the router goes on.
  virtual runtime::Task<Status> accept(Connection connection) = 0;
  // Called once when the router shuts down.
  virtual runtime::Task<void> shutdown() { co_return; }
};

class Router {
 public:
  class Builder {
   public:
    explicit Builder(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    // Registration order is kept; a second handler for one identifier
    // replaces the first.
    Builder& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler);
    // Starts accepting.
    Router spawn();

   private:
    Endpoint endpoint_;
    std::vector<std::pair<std::string, std::shared_ptr<ProtocolHandler>>> handlers_;
  };

  Router() = default;

  const Endpoint& endpoint() const;
  // The registered identifiers, in registration order.
  std::vector<std::string> alpns() const;

  // Stops accepting, ends the per-connection tasks and shuts each handler
  // down. A second call finds nothing to stop and succeeds. Fails when the
  // router's task ended abnormally.
  runtime::Task<Status> shutdown() const;
  bool is_shutdown() const;

  struct State;  // internal

 private:
  explicit Router(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quor::platform::net
