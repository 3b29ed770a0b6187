// The node's QUIC endpoint: bound UDP sockets, the node key's TLS identity,
// outgoing connections by node address or bare node id, incoming connections
// for the registered protocol identifiers, and the home relays.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/result.h"
#include "platform/net/connection.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

namespace detail {
class EndpointCore;
}

// Decides on a relay's TLS certificate that the public roots did not vouch
// for: given the host name the node dialled and the SHA-256 of the
// certificate's DER bytes, true accepts it.
using RelayCertCheck =
    std::function<bool(std::string_view host, const core::crypto::Sha256Digest& cert_sha256)>;

// Local-network discovery by UDP multicast: the node announces itself on
// the LAN and answers questions for it, and dials by bare node id ask the
// LAN when nothing else is known.
struct LocalDiscoveryOptions {
  std::string group = "239.255.77.4";
  std::uint16_t port = 11205;
  std::chrono::seconds interval{15};  // between announces
};

struct EndpointOptions {
  core::crypto::SigningKey secret_key = core::crypto::SigningKey::generate();
  // "0.0.0.0:11204"; none binds every address on a port the system chooses.
  std::optional<std::string> bind_addr;
  // Home relays ("https://relay.example" or "http://127.0.0.1:3340" on
  // loopback); the first one that answers is home.
  std::vector<std::string> relays;
  RelayCertCheck relay_cert_check;
  // Idle limit of a connection; keep-alives are sent at a third of it.
  std::chrono::seconds idle_timeout{30};
  std::chrono::seconds handshake_timeout{10};
  // Look for a direct path beside a relayed connection and move onto it.
  // Off keeps every relayed connection on its relay.
  bool try_direct_paths = true;
  // None keeps the node off the LAN's multicast group. A network without
  // multicast leaves the endpoint working without it.
  std::optional<LocalDiscoveryOptions> local_discovery;
};

struct RelayState {
  std::string url;
  bool connected = false;
  std::optional<std::string> last_error;
};

// One way to reach a peer that the endpoint knows of.
struct RemoteAddr {
  enum class Kind { direct, relay };
  Kind kind = Kind::direct;
  std::string text;     // "1.2.3.4:5" or the relay's URL
  bool active = false;  // a live connection's packets travel this way now
};

// A connection that finished its handshake on a registered identifier.
struct Incoming {
  Connection connection;
};

class Endpoint {
 public:
  Endpoint() = default;

  // Fails with "invalid bind address: ..." or the bind error.
  static runtime::Task<Result<Endpoint>> bind(runtime::Executor executor, EndpointOptions options);

  bool valid() const { return core_ != nullptr; }
  const NodeId& node_id() const;
  runtime::Executor executor() const;
  const core::crypto::SigningKey& secret_key() const;

  // Dials the node on `alpn`. The handshake succeeds only if the peer proves
  // the key of `addr.node_id`. Addresses and relay are tried together; what
  // was learned of the node before is used too.
  runtime::Task<Result<Connection>> connect(NodeAddr addr, std::string alpn) const;
  // Dials by node id alone, from addresses learned earlier (tickets, past
  // connections) and the relays.
  runtime::Task<Result<Connection>> connect(const NodeId& node, std::string alpn) const;

  // Remembers ways to reach a node for later dials by id.
  void add_node_addr(const NodeAddr& addr) const;
  // The ways to `node` in use by live connections, then the others learned,
  // each once; none when the endpoint knows nothing of the node.
  std::optional<std::vector<RemoteAddr>> remote_info(const NodeId& node) const;

  // Protocol identifiers accepted from now on; others are refused in the
  // handshake. The Router sets these.
  void set_alpns(std::vector<std::string> alpns) const;
  // The next incoming connection; none once the endpoint is closed.
  runtime::Task<std::optional<Incoming>> accept() const;

  std::vector<SocketAddr> bound_sockets() const;
  // This node's own address: node id, home relay and direct addresses.
  NodeAddr node_addr() const;
  std::vector<RelayState> home_relays() const;
  // Returns once a home relay is connected (at once when one already is).
  runtime::Task<void> home_relay_online() const;

  // Goes to a relay that peers named (an invite's, a server's) without
  // making it a home relay, as a dial to such a peer does, so peers there
  // can be dialled by id and can reach this node; returns once connected,
  // or after a few seconds. At most a few such relays stay open.
  runtime::Task<void> borrow_relay(std::string url) const;
  // Relay map changes while running; ignored once closed.
  void insert_relay(const std::string& url) const;
  void remove_relay(const std::string& url) const;
  std::vector<std::string> relays() const;

  // Closes every connection (code 0, "endpoint closed"), waits at most about
  // a second for the peers to hear it, and stops. Idempotent.
  runtime::Task<void> close() const;
  bool is_closed() const;

 private:
  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace quor::platform::net
