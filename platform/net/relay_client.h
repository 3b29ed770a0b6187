// Internal: a node's websocket to one relay. Keeps it up (reconnecting with
// back-off), proves the node key, and carries QUIC packets both ways.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/crypto.h"
#include "platform/net/endpoint.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/task.h"

namespace quor::platform::net::detail {

// The parts of a relay URL a client needs.
struct RelayUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};
Result<RelayUrl> parse_relay_url(std::string_view url);

class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  struct Hooks {
    std::function<void(const std::string& url, const NodeId& src, Bytes packet)> on_packet;
    std::function<void()> on_state;  // connected or disconnected
    // Connected: the relay's UDP address, to probe for our public address.
    std::function<void(const SocketAddr& relay_udp)> on_connected;
  };

  RelayClient(runtime::Executor executor, std::string url, core::crypto::SigningKey key,
              RelayCertCheck cert_check, Hooks hooks);

  const std::string& url() const { return url_; }
  void start();
  void stop();

  // Never waits; false when not connected or the queue is full.
  bool send(const NodeId& dest, const std::uint8_t* data, std::size_t len);
  RelayState state() const;

 private:
  runtime::Task<void> run();
  runtime::Task<Status> session(const RelayUrl& url);
  template <class Ws>
  runtime::Task<Status> speak(Ws& ws);
  void set_state(bool connected, std::optional<std::string> error);

  runtime::Executor executor_;
  const std::string url_;
  const core::crypto::SigningKey key_;
  RelayCertCheck cert_check_;
  Hooks hooks_;

  mutable std::mutex mu_;
  RelayState state_;
  runtime::Sender<Bytes> out_;  // valid while connected
  runtime::AbortHandle task_;
};

}  // namespace quor::platform::net::detail
