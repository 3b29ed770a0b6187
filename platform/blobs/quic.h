// The transfer on the node's QUIC transport: each connection on the blob
// protocol identifier is a Link, served by the router's handler below, and
// downloads dial providers through the endpoint.
#pragma once

#include <chrono>
#include <limits>
#include <memory>

#include "platform/blobs/downloader.h"
#include "platform/blobs/link.h"
#include "platform/blobs/provider.h"
#include "platform/net/connection.h"
#include "platform/net/endpoint.h"
#include "platform/net/exchange_gate.h"
#include "platform/net/router.h"

namespace quor::platform::blobs {

class QuicLink : public Link {
 public:
  explicit QuicLink(net::Connection connection) : connection_(std::move(connection)) {}

  Task<Result<std::unique_ptr<Stream>>> open_stream() override;
  Task<std::optional<std::unique_ptr<Stream>>> accept_stream() override;
  std::optional<NodeId> remote_node() const override { return connection_.remote_node_id(); }
  bool is_open() const override { return !connection_.close_reason().has_value(); }
  void close() override { connection_.close(0, "done"); }

  const net::Connection& connection() const { return connection_; }

 private:
  net::Connection connection_;
};

// The router's handler for kAlpn: serves each connection from the store. A
// connection that asks nothing holds only a waiting place, for a limited
// time; links that have asked are not capped here, as peers keep them
// between transfers.
class BlobProtocol : public net::ProtocolHandler {
 public:
  explicit BlobProtocol(std::shared_ptr<Provider> provider)
      : provider_(std::move(provider)),
        gate_(net::ExchangeGate::create({.first = std::chrono::seconds(10),
                                         .waiting_per_peer = 16,
                                         .exchanges = std::numeric_limits<std::size_t>::max(),
                                         .per_peer = std::numeric_limits<std::size_t>::max()})) {}
  Task<Status> accept(net::Connection connection) override;

 private:
  std::shared_ptr<Provider> provider_;
  const std::shared_ptr<net::ExchangeGate> gate_;
};

// Dials a node by id on kAlpn, from the addresses the endpoint knows.
Dialer quic_dialer(net::Endpoint endpoint);

}  // namespace quor::platform::blobs
