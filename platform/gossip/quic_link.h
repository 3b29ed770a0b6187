// Links over the QUIC endpoint: one bidirectional stream of a connection on
// the protocol's identifier, frames prefixed with their length.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

#include "platform/gossip/link.h"
#include "platform/net/connection.h"
#include "platform/net/endpoint.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"
#include "platform/net/stream.h"

namespace quor::platform::gossip {

class QuicLink : public Link {
 public:
  QuicLink(net::Connection connection, net::SendStream send, net::RecvStream recv);
  const NodeId& peer() const override { return connection_.remote_node_id(); }
  runtime::Task<Result<std::optional<Bytes>>> recv(std::size_t max_len) override;
  runtime::Task<Status> send(ByteView frame) override;
  bool try_send(ByteView frame) override;
  // Ends the stream and waits (a few seconds at most) until the peer has
  // every byte, so closing the connection afterwards loses nothing.
  runtime::Task<void> finish() override;
  void close() override;

 private:
  net::Connection connection_;
  net::SendStream send_;
  net::RecvStream recv_;
};

// Dials by node id, from the addresses the endpoint knows.
class QuicDialer : public Dialer {
 public:
  explicit QuicDialer(net::Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  runtime::Task<Result<std::unique_ptr<Link>>> dial(const NodeId& peer, std::string_view alpn) override;

 private:
  net::Endpoint endpoint_;
};

// The router's handler for a link protocol: each accepted connection's first
// stream becomes a link handed to `serve`. A connection that opens no stream
// holds only a waiting place, for a limited time. Links themselves are not
// capped here: they live as long as their peers keep them, and how many a
// node keeps is the gossip layer's to bound.
class LinkHandler : public net::ProtocolHandler {
 public:
  using Serve = std::function<void(std::unique_ptr<Link>)>;
  explicit LinkHandler(Serve serve)
      : serve_(std::move(serve)),
        gate_(net::ExchangeGate::create({.first = std::chrono::seconds(10),
                                         .waiting_per_peer = 16,
                                         .exchanges = std::numeric_limits<std::size_t>::max(),
                                         .per_peer = std::numeric_limits<std::size_t>::max()})) {}
  runtime::Task<Status> accept(net::Connection connection) override;

 private:
  Serve serve_;
  const std::shared_ptr<net::ExchangeGate> gate_;
};

}  // namespace quor::platform::gossip
