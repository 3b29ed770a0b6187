// A relay server: nodes keep a websocket to it, prove their node key, and it
// forwards QUIC packets between them by node id. It also answers UDP probes
// on the same port with the address the probe came from, so nodes learn
// their public address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/net/node_addr.h"
#include "platform/net/rate_limit.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

// What the relay tells its operator about one session once it ends. It
// names no node and no key, and nothing of what was relayed.
struct SessionSummary {
  SocketAddr from;  // where the node connected from
  std::chrono::milliseconds lasted{};
  std::uint64_t bytes_in = 0, bytes_out = 0;  // frames after the key's proof
  // The node proved its key, but every session was taken.
  bool turned_away = false;
};

struct RelayServerOptions {
  std::string bind = "0.0.0.0:3340";  // TCP (websocket) and UDP (probes)
  // PEM files; both given serves TLS (https/wss), neither serves plain.
  std::optional<std::string> cert_file, key_file;
  // Bytes queued towards one node, the frame being written included; past
  // it packets for that node are dropped (QUIC resends). A node that stops
  // reading costs the relay this much, not a queue of full-size frames.
  std::size_t queue_bytes_per_node = 64 * 1024;
  // What the kernel may hold unsent per node (SO_SNDBUF); 0 leaves it to the
  // kernel's tuning, which grows it with the path to a few MiB.
  std::size_t socket_send_buffer = 0;
  // Authenticated sessions at once; a node past the cap is turned away
  // (a node replacing its own session is not). Lowered at start to what the
  // open-file limit holds.
  std::size_t max_sessions = 10000;
  // A node sends at least a keep-alive every 15 s; one silent this long
  // after proving its key is gone.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // New connections from one address: a restart of many nodes behind one
  // NAT fits the burst; a loop that reconnects at full speed does not.
  Rate new_sessions_per_source{4, 64};
  // UDP probe answers to one address, so the relay cannot be used to
  // reflect traffic at someone else.
  Rate probes_per_source{4, 16};
  // Called once for each session that proved its key, when it ends.
  std::function<void(const SessionSummary&)> on_session_end;
};

// Files the relay keeps for itself out of its open-file limit: the standard
// streams, its two sockets, the run time's event descriptors, certificate
// files while they load, and a spare to refuse connections with.
inline constexpr std::size_t kRelayOwnFiles = 64;

// Connections an open-file limit of `files` holds: one socket each, after
// the relay's own files.
std::size_t connections_within(std::size_t files);

// Raises this process's soft limit on open files to its hard limit: a relay
// holds a socket per node. Returns the soft limit now in force.
Result<std::size_t> raise_file_limit();

class RelayServer {
 public:
  static Result<std::shared_ptr<RelayServer>> start(runtime::Executor executor, RelayServerOptions options);
  virtual ~RelayServer() = default;

  virtual SocketAddr local_addr() const = 0;
  // "http://127.0.0.1:3340" or "https://...": what nodes put in their map.
  virtual std::string url(std::string_view host) const = 0;
  virtual std::size_t connected_nodes() const = 0;
  // The sessions served at once: the option, or fewer where the open-file
  // limit holds fewer. Connections past what the limit holds are closed as
  // they arrive.
  virtual std::size_t max_sessions() const = 0;
  // Times accepting a connection failed (out of file descriptors and the
  // like). Out of files, the waiting connection is taken with a spare
  // descriptor and closed; otherwise a pause follows, never a busy retry.
  virtual std::size_t accept_failures() const = 0;
  virtual void stop() = 0;
};

}  // namespace quor::platform::net
