// A greeter on loopback that reads each join request and writes back
// exactly the bytes of its script, or nothing at all.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/door.h"
#include "formats/door.h"
#include "platform/docs/ticket.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"
#include "src/p2p/door.h"
#include "src/p2p/node.h"
#include "tests/support/net/loopback_addr.h"

namespace quor::p2p::testing {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;

// A frame as the door writes it, around any payload.
inline std::string framed(std::string_view payload) {
  auto frame = core::door::write_frame(payload);
  EXPECT_TRUE(frame);
  return frame ? std::string(frame->begin(), frame->end()) : std::string();
}

// A document ticket naming nobody to sync with.
inline std::string ticket_of(const docs::NamespaceSecret& secret) {
  return docs::DocTicket{docs::Capability(secret), {}}.to_string();
}

// Answers every join connection (or, given another protocol, every
// connection of that one) with its script; none keeps silent until the
// joiner closes.
class ScriptedGreeter {
 public:
  ScriptedGreeter(runtime::Runtime& rt, std::optional<std::string> script, std::string alpn = kJoinAlpn)
      : script_(std::move(script)) {
    auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {.bind_addr = "0.0.0.0:0"}));
    EXPECT_TRUE(bound) << bound.error().message();
    endpoint_ = *bound;
    endpoint_.set_alpns({std::move(alpn)});
    task_ = rt.spawn(serve(endpoint_, script_, requests_));
  }
  ~ScriptedGreeter() { task_.abort(); }
  net::NodeAddr addr() const { return quor::testing::loopback_addr(endpoint_); }
  // The requests read, in order.
  std::vector<core::door::JoinRequest> requests() const {
    std::lock_guard lock(requests_->mutex);
    return requests_->list;
  }
  runtime::Task<void> close() { return endpoint_.close(); }

 private:
  struct Requests {
    mutable std::mutex mutex;
    std::vector<core::door::JoinRequest> list;
  };
  static runtime::Task<void> serve(net::Endpoint endpoint, std::optional<std::string> script,
                                   std::shared_ptr<Requests> requests) {
    while (auto incoming = co_await endpoint.accept()) {
      net::Connection conn = incoming->connection;
      auto streams = co_await conn.accept_bi();
      if (!streams) continue;
      auto& [send, recv] = *streams;
      auto request = co_await door::read_frame<core::door::JoinRequest>(recv, core::door::kJoinFrameLimit);
      if (request) {
        std::lock_guard lock(requests->mutex);
        requests->list.push_back(*request);
      }
      if (script) {
        (void)co_await send.write_all(as_bytes(*script));
        (void)send.finish();
      }
      (void)co_await conn.closed();
    }
  }

  std::optional<std::string> script_;
  net::Endpoint endpoint_;
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  runtime::JoinHandle<void> task_;
};

}  // namespace quor::p2p::testing
