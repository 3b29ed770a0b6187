// How the HTTP and websocket clients reach an origin: its address taken
// apart, the loopback rule for plain http, and one open connection, plain or
// TLS with the host-name check. Only the clients' own sources include this.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "platform/http/client.h"
#include "platform/runtime/task.h"

namespace quor::platform::http::internal {

namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

inline constexpr auto kAwait = boost::asio::as_tuple(runtime::use_task);

inline std::unexpected<Failure> failure(Failure::Kind kind, std::string text, std::size_t limit = 0) {
  return std::unexpected<Failure>(Failure{kind, std::move(text), limit});
}

struct Target {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string authority;  // as written: the Host header
  std::string path;       // with the query, "/" at least

  // The pool's key and the scope of an Authorization header.
  std::string origin() const { return fmt::format("{}://{}:{}", tls ? "https" : "http", host, port); }
};

// "http(s)://authority/path?query"; a fragment is dropped.
Answer<Target> parse_url(std::string_view url);

// Plain http carries tokens in the clear, so it may only stay on this
// computer: "localhost", 127.0.0.0/8 or [::1].
bool is_loopback(std::string_view host);

boost::asio::execution_context* context_of(const runtime::Executor& ex);

// One open connection to an origin, plain or TLS.
struct Connection {
  std::string origin;
  boost::asio::execution_context* context = nullptr;  // the io_context its socket belongs to
  std::optional<beast::tcp_stream> plain;
  std::optional<ssl::stream<beast::tcp_stream>> secure;

  tcp::socket& socket() { return secure ? beast::get_lowest_layer(*secure).socket() : plain->socket(); }

  // Whether the other side has closed it while it lay idle: a closed socket
  // reads end of stream at once.
  bool closed_by_peer() {
    char byte = 0;
    const ssize_t got = ::recv(socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  }

  ~Connection() {
    if (!plain && !secure) return;
    boost::system::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
};


// Resolves, connects and, for https, shakes hands on `ex`, checking that the
// certificate names the host dialled.
runtime::Task<Answer<std::unique_ptr<Connection>>> open(runtime::Executor ex, const Target& target, ssl::context& tls,
                                                        std::atomic<std::size_t>& opened);

}  // namespace quor::platform::http::internal

namespace quor::platform::http {

// The client's TLS settings, which its websockets share, made on the first
// request: reading the system's bundle takes tens of
// milliseconds and making the context one or two, and most clients made at
// start-up never send a request.
struct Client::Tls {
  explicit Tls(std::string extra_roots_pem) : extra_roots_pem_(std::move(extra_roots_pem)) {}

  // Reads the trusted roots on the first call and says why they could not be
  // read, if they could not. Before any https request.
  const std::optional<std::string>& roots();
  internal::ssl::context& context();

 private:
  std::string extra_roots_pem_;
  std::once_flag made_, read_;
  std::optional<internal::ssl::context> context_;
  std::optional<std::string> broken_;
};

}  // namespace quor::platform::http
