/*
 * Answers HTTP requests on a loopback port from a handler, in plain text or over TLS, and can also
 * stall, truncate or upgrade a connection to a WebSocket. `start()` binds and spawns the accept
 * loop, which spawns one session per socket; a session does the handshake if needed and then
 * serves requests in turn. All tasks share `State`, which therefore outlives the `Server`. Each
 * connection carries the generation it was accepted in, and its requests are handled only while
 * that is still current.
 */
#include "tests/support/http/server.h"

#include <mutex>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::testing::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using platform::runtime::Task;

namespace {
// Errors come back as the first tuple element instead of being thrown, so each call below has to
// look at its `ec`.
constexpr auto kAwait = boost::asio::as_tuple(platform::runtime::use_task);
}  // namespace

struct Server::State {
  Handler handler;
  std::optional<ssl::context> tls;
  std::uint16_t port = 0;
  // Also guards `stopped`, `generation` and `tasks`. It is not recursive, so a handler must not
  // call `drop_connections()` or destroy the server.
  std::mutex mutex;  // the handler runs under it, one call at a time
  bool stopped = false;
  // Bumped by drop_connections(). Aborting a connection's task takes effect
  // later, so a request read in between must find its connection dropped:
  // a closed connection handles nothing.
  std::uint64_t generation = 0;
  std::optional<platform::runtime::AbortHandle> accepting;
  std::vector<platform::runtime::AbortHandle> tasks;  // one per connection

  std::uint64_t current_generation() {
    std::lock_guard lock(mutex);
    return generation;
  }
  // Checking and handling under one lock means that once `drop_connections()` returns, no older
  // connection reaches the handler. An empty result makes `serve` close without a response.
  std::optional<Answer> answer(const Request& request, std::uint64_t born) {
    std::lock_guard lock(mutex);
    if (stopped || born != generation) return std::nullopt;
    return handler(request);
  }
  void keep(platform::runtime::AbortHandle task) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
  }
};

namespace {

namespace websocket = beast::websocket;

// Borrows the stream, which belongs to `session` and must outlive this object. The control
// callback captures `this`, so the object has to stay where it was built.
template <class Stream>
class AcceptedWebSocket : public WebSocketPeer {
 public:
  explicit AcceptedWebSocket(Stream& stream) : ws_(stream) {
    // Beast calls this only while a read is in progress, so `pings()` grows only as `read()` runs.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) pings_.emplace_back(payload);
    });
  }
  Task<bool> accept(const bhttp::request<bhttp::string_body>& request) {
    auto [ec] = co_await ws_.async_accept(request, kAwait);
    co_return !ec;
  }
  Task<std::optional<std::string>> read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
    // A normal close and a failure look the same to the caller: both give no message.
    if (ec) co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
  }
  Task<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(text), kAwait);
    co_return !ec;
  }
  Task<bool> ping(std::string payload) override {
    // A control frame's payload is limited to 125 bytes, and `ping_data` has no room for more. A
    // close reason has 2 fewer, taken by the code.
    websocket::ping_data data(payload);
    auto [ec] = co_await ws_.async_ping(data, kAwait);
    co_return !ec;
  }
  Task<bool> close(std::uint16_t code, std::string reason) override {
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    auto [ec] = co_await ws_.async_close(why, kAwait);
    co_return !ec;
  }
  std::vector<std::string> pings() const override { return pings_; }

 private:
  websocket::stream<Stream&> ws_;
  std::vector<std::string> pings_;
};

// Handles requests one after another on a connection; returning ends it, since the caller then
// destroys the stream.
template <class Stream>
Task<void> serve(std::shared_ptr<Server::State> state, Stream& stream, std::uint64_t born) {
  // Outside the loop because a read may take in the start of the next request, which must be kept
  // for the next round. The parser is new each time, as it handles a single message.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    // Raises Beast's default of 1 MiB for requests to 64 MiB. A larger body fails the read and
    // closes the connection unanswered.
    parser.body_limit(64 * 1024 * 1024);
    auto [rec, n] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
    if (rec) co_return;
    auto& in = parser.get();
    Request request{.method = std::string(in.method_string()), .target = std::string(in.target())};
    for (const auto& field : in) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request.body = in.body();
    auto answer = state->answer(request, born);
    if (!answer) co_return;
    // A WebSocket answer to a request that is no upgrade falls through and is sent as an ordinary
    // response.
    if (answer->websocket && websocket::is_upgrade(in)) {
      AcceptedWebSocket<Stream> peer(stream);
      const bool accepted = co_await peer.accept(in);
      if (accepted) co_await answer->websocket(peer);
      co_return;
    }
    // Tested before the delay, so a hanging answer ignores `delay`, `cut` and its status.
    if (answer->hang) {
      // Hold the connection until the client closes it.
      char sink[256];
      for (;;) {
        auto [ec, got] = co_await stream.async_read_some(boost::asio::buffer(sink), kAwait);
        if (ec) co_return;
      }
    }
    if (answer->delay.count() > 0) co_await platform::runtime::sleep(answer->delay);
    if (answer->cut) {
      // Promises 64 bytes more than it sends, then closes, so the client sees a body cut short:
      // "hello" is announced as 69 bytes.
      const std::string head = "HTTP/1.1 " + std::to_string(answer->status) + " X\r\nContent-Length: " +
                               std::to_string(answer->body.size() + 64) + "\r\n\r\n" + answer->body;
      co_await boost::asio::async_write(stream, boost::asio::buffer(head), kAwait);
      co_return;
    }
    bhttp::response<bhttp::string_body> out;
    out.version(11);
    out.result(answer->status);
    if (!answer->reason.empty()) out.reason(answer->reason);
    // `insert` adds rather than replaces, so a handler can send the same header name several
    // times.
    for (const Header& h : answer->headers) out.insert(h.name, h.value);
    out.body() = std::move(answer->body);
    out.keep_alive(in.keep_alive());
    // Derives Content-Length from the body, so it has to follow the line that sets the body.
    out.prepare_payload();
    auto [wec, written] = co_await bhttp::async_write(stream, out, kAwait);
    if (wec || !out.keep_alive()) co_return;
  }
}

Task<void> session(std::shared_ptr<Server::State> state, tcp::socket socket, std::uint64_t born) {
  beast::tcp_stream tcp_stream(std::move(socket));
  if (!state->tls) {
    co_await serve(state, tcp_stream, born);
    co_return;
  }
  // The stream refers to the context inside `State`; the `state` parameter keeps that alive until
  // the session ends.
  ssl::stream<beast::tcp_stream> stream(std::move(tcp_stream), *state->tls);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
  if (hec) co_return;
  co_await serve(state, stream, born);
}

Task<void> accept_loop(std::shared_ptr<Server::State> state, std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(kAwait);
    if (ec) co_return;
    // The generation is read before the session is spawned. If connections are dropped before
    // `keep()` stores the handle, the abort misses this one, but its outdated generation still
    // gets its requests refused.
    auto task = platform::runtime::spawn(acceptor->get_executor(),
                                         session(state, std::move(socket), state->current_generation()));
    state->keep(task.abort_handle());
  }
}

}  // namespace

// Ignores case and returns the first match. The view points into this request and is valid no
// longer than it.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (beast::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::unique_ptr<Server> Server::start(platform::runtime::Executor executor, Handler handler,
                                      std::optional<TlsIdentity> tls) {
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  if (tls) {
    state->tls.emplace(ssl::context::tls_server);
    state->tls->use_certificate_chain(boost::asio::buffer(tls->cert_pem));
    state->tls->use_private_key(boost::asio::buffer(tls->key_pem), ssl::context::pem);
  }
  // Port 0 lets the system choose a free one. The constructor also listens, so clients can connect
  // as soon as `start()` returns, even before the accept loop runs. Failure to bind throws.
  auto acceptor = std::make_shared<tcp::acceptor>(executor, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  state->port = acceptor->local_endpoint().port();
  auto task = platform::runtime::spawn(executor, accept_loop(state, acceptor));
  state->accepting = task.abort_handle();
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

// Taking the lock waits for a handler call in progress; after that `stopped` keeps the handler
// from being called again. The tasks may finish later, on the `State` they share.
Server::~Server() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->accepting->abort();
  for (const auto& task : state_->tasks) task.abort();
}

// The listener goes on, so a client can reconnect at once and is served under the new generation.
void Server::drop_connections() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  for (const auto& task : state_->tasks) task.abort();
  state_->tasks.clear();
}

std::uint16_t Server::port() const { return state_->port; }

// `host` goes in unchanged, so a test can choose the name a certificate is checked against; it has
// to resolve to the loopback address.
std::string Server::url(std::string_view host) const {
  return std::string(state_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(state_->port);
}

}  // namespace quor::testing::http
