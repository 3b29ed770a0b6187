/*
 * Turns a QUIC byte stream into whole frames and back. Both send paths build the length and the
 * frame in one buffer through with_length(), and recv() reads the length, checks it and then reads
 * the body. The dialling side opens the stream and the accepting side waits for it, after which
 * both hold the same kind of link. LinkHandler::accept() hands its link on and then stays
 * suspended until the connection closes.
 */
#include "platform/gossip/quic_link.h"

#include <array>
#include <chrono>
#include <optional>

#include "platform/runtime/timeout.h"

namespace quor::platform::gossip {
namespace {

using namespace std::chrono_literals;

// The length goes first in four bytes, highest byte first: a frame of 258 bytes starts 00 00 01
// 02. Writer and reader must agree on this.
constexpr std::size_t kHeader = 4;

// The frame behind its length; none for a frame the length cannot say.
std::optional<Bytes> with_length(ByteView frame) {
  if (frame.size() > 0xffffffffu) return std::nullopt;
  Bytes out;
  out.reserve(kHeader + frame.size());
  auto n = static_cast<std::uint32_t>(frame.size());
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace

QuicLink::QuicLink(net::Connection connection, net::SendStream send, net::RecvStream recv)
    : connection_(std::move(connection)), send_(std::move(send)), recv_(std::move(recv)) {}

runtime::Task<Result<std::optional<Bytes>>> QuicLink::recv(std::size_t max_len) {
  std::array<std::uint8_t, kHeader> header{};
  // A stream that ends between frames ends cleanly; inside one it is cut.
  auto first = co_await recv_.read(std::span(header).first(1));
  if (!first) co_return fail(first.error());
  if (*first == 0) co_return std::optional<Bytes>();
  auto rest = co_await recv_.read_exact(std::span(header).subspan(1));
  if (!rest) co_return fail(rest.error());
  std::size_t len = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                    (std::size_t{header[2]} << 8) | header[3];
  // Must come before read_bytes(): the length is the peer's word, and up to 4 GiB could be asked
  // for.
  if (len > max_len) co_return fail("peer sent a frame that is too large");
  auto body = co_await recv_.read_bytes(len);
  if (!body) co_return fail(body.error());
  co_return std::optional<Bytes>(*std::move(body));
}

runtime::Task<Status> QuicLink::send(ByteView frame) {
  std::optional<Bytes> out = with_length(frame);
  if (!out) co_return fail("frame is too large");
  auto written = co_await send_.write_all(*out);
  co_return written;
}

bool QuicLink::try_send(ByteView frame) {
  std::optional<Bytes> out = with_length(frame);
  // Length and body go in one call, so a refusal cannot leave a header on the stream without its
  // frame.
  return out && send_.try_write_all(*out);
}

runtime::Task<void> QuicLink::finish() {
  if (!send_.finish()) co_return;
  (void)co_await runtime::timeout(5s, send_.flushed());
}

// Closes the whole connection and not just the stream, so call finish() first where the last
// frames matter.
void QuicLink::close() { connection_.close(0, "closed"); }

runtime::Task<Result<std::unique_ptr<Link>>> QuicDialer::dial(const NodeId& peer, std::string_view alpn) {
  std::string protocol(alpn);
  auto connection = co_await endpoint_.connect(peer, protocol);
  if (!connection) co_return fail(connection.error());
  auto streams = co_await connection->open_bi();
  if (!streams) co_return fail(streams.error());
  co_return std::unique_ptr<Link>(
      std::make_unique<QuicLink>(*connection, std::move(streams->first), std::move(streams->second)));
}

runtime::Task<Status> LinkHandler::accept(net::Connection connection) {
  auto place = gate_->arrive(connection);
  auto streams = co_await place.first(connection.accept_bi(), "no stream came in time");
  if (!streams) co_return fail(streams.error());
  // Earned only once a stream has come, and before the link reaches serve_.
  QUOR_CO_TRY(place.earn());
  serve_(std::make_unique<QuicLink>(connection, std::move(streams->first), std::move(streams->second)));
  // The connection is served until it closes; returning at once would also
  // race the router, which is still recording this connection.
  (void)co_await connection.closed();
  co_return ok();
}

}  // namespace quor::platform::gossip
