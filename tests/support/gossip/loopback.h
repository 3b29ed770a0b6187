// Real QUIC endpoints on 127.0.0.1 for protocol tests: each node binds its
// own endpoint, every node learns every other's address, and a router serves
// the link protocols the test registers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gossip/quic_link.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"

namespace quor::testing::gossip {

namespace net = platform::net;
namespace runtime = platform::runtime;
using platform::gossip::LinkHandler;

class Loopback {
 public:
  explicit Loopback(runtime::Runtime& rt) : rt_(rt) {}
  ~Loopback() { close_all(); }

  // Binds an endpoint with `key`, serving `protocols` (identifier to link
  // handler) and `handlers` (identifier to connection handler), and, when
  // `introduce`, makes it and every other open endpoint know each other's
  // addresses. Without, it has to learn them as a user's node would.
  net::Endpoint open(const core::crypto::SigningKey& key, const std::map<std::string, LinkHandler::Serve>& protocols,
                     const std::map<std::string, std::shared_ptr<net::ProtocolHandler>>& handlers = {},
                     bool introduce = true) {
    net::EndpointOptions options;
    options.secret_key = key;
    options.bind_addr = "127.0.0.1:0";
    auto ep = rt_.block_on(net::Endpoint::bind(rt_.executor(), std::move(options)));
    EXPECT_TRUE(ep) << (ep ? "" : ep.error().message());
    net::Router::Builder builder(*ep);
    for (const auto& [alpn, serve] : protocols) builder.accept(alpn, std::make_shared<LinkHandler>(serve));
    for (const auto& [alpn, handler] : handlers) builder.accept(alpn, handler);
    Node node{*ep, builder.spawn()};
    for (auto& [id, other] : nodes_) {
      if (!introduce) break;
      other.endpoint.add_node_addr(addr_of(*ep));
      ep->add_node_addr(addr_of(other.endpoint));
    }
    nodes_[ep->node_id()] = node;
    return *ep;
  }

  // Takes the node off the network: its router stops and its endpoint closes.
  void close(const net::NodeId& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    (void)rt_.block_on(it->second.router.shutdown());
    rt_.block_on(it->second.endpoint.close());
    nodes_.erase(it);
  }
  void close_all() {
    while (!nodes_.empty()) close(nodes_.begin()->first);
  }

  static net::NodeAddr addr_of(const net::Endpoint& ep) {
    net::NodeAddr a;
    a.node_id = ep.node_id();
    a.direct_addresses = ep.bound_sockets();
    return a;
  }

 private:
  struct Node {
    net::Endpoint endpoint;
    net::Router router;
  };
  runtime::Runtime& rt_;
  std::map<net::NodeId, Node> nodes_;
};

}  // namespace quor::testing::gossip
