/*
 * Binds an endpoint, puts a CallCarrier behind a router for the Standard media protocol and hands
 * the running node back. The endpoint comes first because the router is built on it, and a failed
 * bind ends start before a node exists. Stopping goes the other way round: router, then endpoint.
 */
#include "tests/support/standard/media_node.h"

#include <string>

#include "core/standard.h"
#include "platform/net/node_addr.h"
#include "tests/support/net/loopback_addr.h"

namespace quor::testing::standard {

namespace net = platform::net;
namespace runtime = platform::runtime;

runtime::Task<Result<std::unique_ptr<MediaNode>>> MediaNode::start(runtime::Executor executor) {
  auto endpoint = co_await net::Endpoint::bind(executor, net::EndpointOptions{});
  if (!endpoint) co_return fail(std::move(endpoint).error());
  std::unique_ptr<MediaNode> node(new MediaNode());
  node->endpoint_ = *endpoint;
  // A Standard room's accounts are the instance's: no documents to ask.
  node->carrier_ = std::make_shared<CallCarrier>(nullptr, nullptr);
  node->router_ = net::Router::Builder(node->endpoint_)
                      .accept(std::string(core::standard::kMediaProtocol), node->carrier_)
                      .spawn();
  co_return node;
}

MediaNode::~MediaNode() = default;

core::standard::Media MediaNode::media() const {
  core::standard::Media media{.endpoint = net::node_id_text(endpoint_.node_id()), .addrs = {}};
  for (const auto& socket : endpoint_.bound_sockets())
    if (socket.address().is_v4()) media.addrs.push_back("127.0.0.1:" + std::to_string(socket.port()));
  return media;
}

net::NodeAddr MediaNode::addr() const { return loopback_addr(endpoint_); }

runtime::Task<void> MediaNode::stop() {
  if (stopped_) co_return;
  // Set before the first await, so a second call made during the shutdown returns at once.
  stopped_ = true;
  (void)co_await router_.shutdown();
  co_await endpoint_.close();
}

}  // namespace quor::testing::standard
