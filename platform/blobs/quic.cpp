/*
 * Adapts QUIC connections to the Link and Stream interfaces that the blob code works with. An
 * incoming connection takes a place at the gate, is wrapped in a link and has to open its first
 * stream in time; link and stream then go to the provider together. Outgoing connections start in
 * the dialer and end up in the same kind of link.
 */
#include "platform/blobs/quic.h"

#include <string>

#include "platform/blobs/wire.h"

namespace quor::platform::blobs {
namespace {

class QuicStream : public Stream {
 public:
  QuicStream(net::SendStream send, net::RecvStream recv) : send_(std::move(send)), recv_(std::move(recv)) {}

  Task<Status> write(ByteView data) override { co_return co_await send_.write_all(data); }
  // A finished stream delivers what was written even after it is dropped.
  Task<Status> finish() override { co_return send_.finish(); }
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override { co_return co_await recv_.read(out); }
  bool write_now(ByteView data) override { return send_.try_write_all(data); }
  std::optional<Result<std::size_t>> read_now(std::span<std::uint8_t> out) override { return recv_.try_read(out); }
  // Both halves lock the connection for these, so they may come from a
  // timer while a read or write waits.
  bool can_abandon() const override { return true; }
  // Unlike finish(), the reset gives up on written data that has not been delivered yet.
  void abandon() override {
    recv_.stop(0);
    send_.reset(0);
  }

 private:
  net::SendStream send_;
  net::RecvStream recv_;
};

}  // namespace

Task<Result<std::unique_ptr<Stream>>> QuicLink::open_stream() {
  auto opened = co_await connection_.open_bi();
  auto halves = QUOR_CO_TRY(std::move(opened));
  co_return std::unique_ptr<Stream>(std::make_unique<QuicStream>(std::move(halves.first), std::move(halves.second)));
}

// An empty result ends the accept loop in Provider::serve, which then reports the connection
// closed.
Task<std::optional<std::unique_ptr<Stream>>> QuicLink::accept_stream() {
  auto accepted = co_await connection_.accept_bi();
  if (!accepted) co_return std::nullopt;
  co_return std::unique_ptr<Stream>(
      std::make_unique<QuicStream>(std::move(accepted->first), std::move(accepted->second)));
}

namespace {

Task<Result<std::unique_ptr<Stream>>> first_request(Link& link) {
  auto stream = co_await link.accept_stream();
  if (!stream) co_return fail("the connection closed before its first request");
  co_return *std::move(stream);
}

}  // namespace

Task<Status> BlobProtocol::accept(net::Connection connection) {
  // Taken before the next line moves the connection into the link.
  auto place = gate_->arrive(connection);
  auto link = std::make_shared<QuicLink>(std::move(connection));
  // first_request only borrows the link, which this frame keeps alive during the wait of at most
  // ten seconds.
  auto first = co_await place.first(first_request(*link), "no request came in time");
  if (!first) co_return fail(std::move(first).error());
  QUOR_CO_TRY(place.earn());
  // The first stream is already off the connection, so unless it is handed on here its request
  // would go unanswered.
  co_await provider_->serve(link, *std::move(first));
  co_return ok();
}

Dialer quic_dialer(net::Endpoint endpoint) {
  return [endpoint](const NodeId& node) -> Task<Result<std::shared_ptr<Link>>> {
    // A copy in the frame: the lambda object may be gone when this resumes.
    net::Endpoint ep = endpoint;
    // Only a reference to the caller's id, so it is copied too before connect suspends.
    NodeId id = node;
    std::string alpn = kAlpn;
    auto connected = co_await ep.connect(id, alpn);
    auto connection = QUOR_CO_TRY(std::move(connected));
    co_return std::shared_ptr<Link>(std::make_shared<QuicLink>(std::move(connection)));
  };
}

}  // namespace quor::platform::blobs
