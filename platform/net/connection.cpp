/*
 * Forwards the calls on a connection handle to the shared ConnCore and wraps the stream states it
 * returns in SendStream and RecvStream. Calls go through handle_ unchecked, so valid() must hold
 * first. The coroutines copy handle_ into their own frame, because destroying the last ConnHandle
 * closes the connection and the caller's Connection may go away while they wait. That copy is made
 * when the body first runs, so the Connection must still exist then.
 */
#include "platform/net/connection.h"

#include "platform/net/conn_core.h"

namespace quor::platform::net {

using runtime::Task;

// The code is printed even when it is 0, the reason only when there is one: a peer's code 7 gives
// "closed by peer: 7", and with the reason "bye" it gives "closed by peer: 7 (bye)".
std::string CloseReason::text() const {
  switch (kind) {
    case Kind::closed_by_peer:
      return "closed by peer: " + std::to_string(code) + (reason.empty() ? "" : " (" + reason + ")");
    case Kind::closed_locally:
      return "closed locally: " + std::to_string(code) + (reason.empty() ? "" : " (" + reason + ")");
    case Kind::timed_out:
      return "timed out";
    case Kind::transport_error:
      // The reason already describes the failure, so it stands alone and the code is left out.
      return reason.empty() ? "connection failed" : reason;
    case Kind::endpoint_closed:
      return "endpoint closed";
  }
  return "closed";
}

const char* path_kind_text(PathKind kind) {
  switch (kind) {
    case PathKind::direct: return "direct";
    case PathKind::relay: return "relay";
    case PathKind::mixed: return "mixed";
    case PathKind::none: return "none";
  }
  return "none";
}


// The references point into the core and are good only while it lives.
const NodeId& Connection::remote_node_id() const { return handle_->core->remote_id; }
const std::string& Connection::alpn() const { return handle_->core->alpn; }
std::uint64_t Connection::stable_id() const { return handle_->core->stable_id; }

Task<Result<std::pair<SendStream, RecvStream>>> Connection::open_bi() {
  auto handle = handle_;
  auto s = co_await handle->core->open_stream(true);
  if (!s) co_return fail(s.error());
  // Both halves share one StreamState, which holds the send and the receive side.
  co_return std::pair{SendStream(handle, *s), RecvStream(handle, *s)};
}

Task<Result<std::pair<SendStream, RecvStream>>> Connection::accept_bi() {
  auto handle = handle_;
  auto s = co_await handle->core->accept_stream(true);
  if (!s) co_return fail(s.error());
  co_return std::pair{SendStream(handle, *s), RecvStream(handle, *s)};
}

Task<Result<SendStream>> Connection::open_uni() {
  auto handle = handle_;
  auto s = co_await handle->core->open_stream(false);
  if (!s) co_return fail(s.error());
  co_return SendStream(handle, *s);
}

Task<Result<RecvStream>> Connection::accept_uni() {
  auto handle = handle_;
  auto s = co_await handle->core->accept_stream(false);
  if (!s) co_return fail(s.error());
  co_return RecvStream(handle, *s);
}

Status Connection::send_datagram(ByteView data) { return handle_->core->send_datagram(data); }

Task<Result<Bytes>> Connection::read_datagram() {
  auto handle = handle_;
  co_return co_await handle->core->read_datagram();
}

std::size_t Connection::max_datagram_size() const { return handle_->core->max_datagram_size(); }

void Connection::close(std::uint64_t code, std::string_view reason) const { handle_->core->close(code, reason); }

Task<CloseReason> Connection::closed() const {
  auto handle = handle_;
  co_return co_await handle->core->closed();
}

std::optional<CloseReason> Connection::close_reason() const { return handle_->core->close_reason(); }
ConnectionStats Connection::stats() const { return handle_->core->stats(); }
PathKind Connection::path_kind() const { return handle_->core->path_kind(); }
std::optional<SocketAddr> Connection::remote_address() const { return handle_->core->remote_address(); }

}  // namespace quor::platform::net
