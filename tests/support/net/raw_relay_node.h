// A node speaking the relay protocol by hand, with blocking calls, so a test
// decides exactly when it reads (or that it never does); and a knock that
// tells a relay that refuses a connection from one that leaves it waiting.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/crypto.h"
#include "core/result.h"
#include "platform/net/node_addr.h"
#include "platform/net/relay_frame.h"

namespace quor::testing {

class RawNode {
 public:
  explicit RawNode(boost::asio::io_context& io) : ws_(io) {}

  // Connects and proves the key; the relay's answer is read, nothing after.
  // `receive_buffer` shrinks the socket's window before it connects; `from`
  // is the loopback address to connect from (the relay limits each source).
  Status join(const platform::net::SocketAddr& relay, int receive_buffer = 0,
              const boost::asio::ip::address& from = {}) {
    using boost::asio::ip::tcp;
    boost::system::error_code ec;
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4(), ec);
    if (!ec && receive_buffer > 0) socket.set_option(tcp::socket::receive_buffer_size(receive_buffer), ec);
    if (!ec && !from.is_unspecified()) socket.bind(tcp::endpoint(from, 0), ec);
    if (!ec) socket.connect(tcp::endpoint(relay.address(), relay.port()), ec);
    if (!ec) ws_.handshake("127.0.0.1", "/", ec);
    if (ec) return fail("connecting: " + ec.message());
    ws_.binary(true);
    auto hello = read();
    if (!hello) return fail(hello.error());
    auto* challenge = std::get_if<platform::net::relay::ServerChallenge>(&*hello);
    if (!challenge) return fail("no challenge");
    auto proof = key.sign(platform::net::relay::auth_message(challenge->challenge));
    if (auto w = write(platform::net::relay::ClientAuth{key.public_key(), proof}); !w) return w;
    auto ready = read();
    if (!ready) return fail(ready.error());
    if (!std::holds_alternative<platform::net::relay::ServerReady>(*ready)) return fail("not accepted");
    return ok();
  }

  Status write(const platform::net::relay::Frame& frame) {
    auto bytes = platform::net::relay::encode(frame);
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(bytes), ec);
    if (ec) return fail(ec.message());
    return ok();
  }

  Result<platform::net::relay::Frame> read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return fail(ec.message());
    return platform::net::relay::decode(
        ByteView(static_cast<const std::uint8_t*>(buffer.data().data()), buffer.size()));
  }

  // Reads until the answer to a ping: every frame this node sent before it
  // has then been handled by the relay.
  Status round_trip(std::uint64_t nonce) {
    if (auto w = write(platform::net::relay::Ping{nonce}); !w) return w;
    for (;;) {
      auto f = read();
      if (!f) return fail(f.error());
      if (auto* pong = std::get_if<platform::net::relay::Pong>(&*f); pong && pong->nonce == nonce) return ok();
    }
  }

  void close() {
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  core::crypto::SigningKey key = core::crypto::SigningKey::generate();

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// What a connection that asks for a websocket hears within a time limit.
enum class Knock { kAnswered, kRefused, kSilent };

// Asks for a websocket on `fd`, a TCP socket already connected to a relay.
inline Knock knock(int fd, std::chrono::milliseconds limit) {
  constexpr std::string_view kUpgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  // A connection the relay closed may refuse the request itself.
  if (::send(fd, kUpgrade.data(), kUpgrade.size(), MSG_NOSIGNAL) < 0) return Knock::kRefused;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) == 0) return Knock::kSilent;
  char byte;
  return ::recv(fd, &byte, 1, 0) > 0 ? Knock::kAnswered : Knock::kRefused;
}

}  // namespace quor::testing
