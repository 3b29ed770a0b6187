// A relay server: nodes keep a websocket to it, prove their node key, and it
// forwards QUIC packets between them by node id. It also answers UDP probes
// on the same port with the address the probe came from, so nodes learn
// their public address.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

struct RelayServerOptions {
  std::string bind = "0.0.0.0:3340";  // TCP (websocket) and UDP (probes)
  // PEM files; both given serves TLS (https/wss), neither serves plain.
  std::optional<std::string> cert_file, key_file;
  // Packets queued towards one node; more are dropped (QUIC resends).
  std::size_t queue_per_node = 512;
};

class RelayServer {
 public:
  static Result<std::shared_ptr<RelayServer>> start(runtime::Executor executor, RelayServerOptions options);
  virtual ~RelayServer() = default;

  virtual SocketAddr local_addr() const = 0;
  // "http://127.0.0.1:3340" or "https://...": what nodes put in their map.
  virtual std::string url(std::string_view host) const = 0;
  virtual std::size_t connected_nodes() const = 0;
  virtual void stop() = 0;
};

}  // namespace quor::platform::net
