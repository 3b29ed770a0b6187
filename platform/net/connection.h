// One authenticated QUIC connection to a peer node, on one protocol
// identifier: streams, datagrams, close and statistics. A copyable handle;
// when the last handle (and every stream of it) is gone the connection is
// closed with code 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/net/node_addr.h"
#include "platform/net/stream.h"
#include "platform/runtime/task.h"

namespace quor::platform::net {

// Why a connection ended.
struct CloseReason {
  enum class Kind {
    closed_by_peer,     // the peer closed with an application code and reason
    closed_locally,     // this side closed it
    timed_out,          // nothing heard from the peer for the idle limit
    transport_error,    // a protocol or handshake failure
    endpoint_closed,    // the local endpoint shut down
  };
  Kind kind = Kind::closed_locally;
  std::uint64_t code = 0;
  std::string reason;  // the application's reason bytes, or a description

  // A sentence for errors and logs, e.g. "closed by peer: 0 (done)".
  std::string text() const;
  friend bool operator==(const CloseReason&, const CloseReason&) = default;
};

enum class PathKind { direct, relay, mixed, none };
const char* path_kind_text(PathKind kind);

struct ConnectionStats {
  std::uint64_t udp_datagrams_sent = 0;  // UDP datagrams this connection transmitted
  std::uint64_t packets_lost = 0;        // packets declared lost, over all paths
  std::chrono::nanoseconds rtt{0};       // round trip of the current path; 0 before any
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::ConnHandle> handle) : handle_(std::move(handle)) {}

  bool valid() const { return handle_ != nullptr; }

  // The node that proved its key in the handshake.
  const NodeId& remote_node_id() const;
  const std::string& alpn() const;
  // Stable for the life of the connection and unique within the process.
  std::uint64_t stable_id() const;

  // Opening waits while the peer allows no more streams. A stream becomes
  // visible to the peer when its first byte (or its end) is sent.
  runtime::Task<Result<std::pair<SendStream, RecvStream>>> open_bi();
  runtime::Task<Result<std::pair<SendStream, RecvStream>>> accept_bi();
  runtime::Task<Result<SendStream>> open_uni();
  runtime::Task<Result<RecvStream>> accept_uni();

  // Unreliable datagrams. Sending never waits: when the queue is full the
  // oldest queued datagram is dropped. Fails only on a closed connection, a
  // peer that takes no datagrams, or a datagram over max_datagram_size().
  Status send_datagram(ByteView data);
  runtime::Task<Result<Bytes>> read_datagram();
  // At least 1,200 bytes on every path once the handshake is done.
  std::size_t max_datagram_size() const;

  // Closes at once with an application code and reason; the peer sees both.
  void close(std::uint64_t code, std::string_view reason) const;
  // Waits until the connection is closed, by either side or the transport.
  runtime::Task<CloseReason> closed() const;
  std::optional<CloseReason> close_reason() const;

  ConnectionStats stats() const;
  PathKind path_kind() const;
  // The peer's current direct address, if the path is direct.
  std::optional<SocketAddr> remote_address() const;

  friend bool operator==(const Connection& a, const Connection& b) { return a.handle_ == b.handle_; }

 private:
  std::shared_ptr<detail::ConnHandle> handle_;
};

}  // namespace quor::platform::net
