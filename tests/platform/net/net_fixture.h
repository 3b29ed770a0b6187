// Shared by the transport tests: endpoints on loopback, an echo protocol and
// helpers to move bytes through them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::net {

using namespace std::chrono_literals;
using runtime::Task;

inline constexpr const char* kEcho = "quor/test-echo/0";

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed) & 0xff);
  return b;
}

// Echoes every bidirectional stream back, and every datagram.
class Echo : public ProtocolHandler {
 public:
  Task<Status> accept(Connection conn) override {
    auto ex = co_await runtime::current_executor();
    runtime::spawn(ex, echo_datagrams(conn));
    for (;;) {
      auto streams = co_await conn.accept_bi();
      if (!streams) co_return ok();
      runtime::spawn(ex, echo_stream(std::move(streams->first), std::move(streams->second)));
    }
  }

 private:
  static Task<void> echo_stream(SendStream send, RecvStream recv) {
    auto data = co_await recv.read_to_end(64 * 1024 * 1024);
    if (!data) co_return;
    auto written = co_await send.write_all(*data);
    if (written) (void)send.finish();
    (void)co_await send.flushed();
  }
  static Task<void> echo_datagrams(Connection conn) {
    for (;;) {
      auto d = co_await conn.read_datagram();
      if (!d) co_return;
      (void)conn.send_datagram(*d);
    }
  }
};

class NetTest : public ::testing::Test {
 protected:
  Endpoint bind_endpoint(std::vector<std::string> relays = {}, RelayCertCheck check = {},
                         bool try_direct_paths = true) {
    EndpointOptions options;
    options.try_direct_paths = try_direct_paths;
    options.bind_addr = "127.0.0.1:0";
    options.relays = std::move(relays);
    options.relay_cert_check = std::move(check);
    auto ep = rt_.block_on(Endpoint::bind(rt_.executor(), std::move(options)));
    EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().message());
    endpoints_.push_back(*ep);
    return *ep;
  }

  static NodeAddr addr_of(const Endpoint& ep) {
    NodeAddr a;
    a.node_id = ep.node_id();
    a.direct_addresses = ep.bound_sockets();
    return a;
  }

  // An endpoint serving the echo protocol.
  Endpoint echo_server(std::vector<std::string> relays = {}) {
    auto ep = bind_endpoint(std::move(relays));
    routers_.push_back(Router::Builder(ep).accept(kEcho, std::make_shared<Echo>()).spawn());
    return ep;
  }

  Connection dial(const Endpoint& from, const Endpoint& to, std::string alpn = kEcho) {
    auto conn = rt_.block_on(from.connect(addr_of(to), alpn));
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().message());
    return conn ? *conn : Connection();
  }

  // A dialled connection in conn_ and the server's side of it in peer_.
  void connect_pair() {
    auto server = bind_endpoint();
    server.set_alpns({kEcho});
    auto client = bind_endpoint();
    auto accepted = rt_.spawn(server.accept());
    conn_ = dial(client, server);
    auto incoming = run(accepted.join());
    ASSERT_TRUE(incoming.has_value() && incoming->has_value());
    peer_ = (*incoming)->connection;
  }

  template <class T>
  T run(Task<T> task) {
    return rt_.block_on(std::move(task));
  }

  void TearDown() override {
    for (auto& r : routers_) (void)rt_.block_on(r.shutdown());
    for (auto& e : endpoints_) rt_.block_on(e.close());
  }

  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 4}};
  std::vector<Endpoint> endpoints_;
  std::vector<Router> routers_;
  Connection conn_, peer_;  // set by connect_pair
};

inline Task<Result<Bytes>> round_trip(Connection conn, Bytes data) {
  auto streams = co_await conn.open_bi();
  if (!streams) co_return fail(streams.error());
  auto& [send, recv] = *streams;
  auto written = co_await send.write_all(data);
  if (!written) co_return fail(written.error());
  if (auto f = send.finish(); !f) co_return fail(f.error());
  co_return co_await recv.read_to_end(data.size() + 1);
}

}  // namespace quor::platform::net
