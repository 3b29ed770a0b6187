/*
 * Opens a websocket and runs its reads, writes, pings and close as tasks. WebSocket::connect
 * checks the address, opens the connection and does the upgrade under one deadline, then wraps the
 * resulting Impl. Each later call pairs a coroutine on that Impl with on_socket_strand, so the
 * stream is touched from one strand whichever thread asks. The coroutines share ownership of the
 * Impl, so an operation under way outlives the WebSocket object. cancel ends pending operations by
 * closing the socket, and the destructor calls it.
 */
#include "platform/http/websocket.h"

#include <atomic>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/connection.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::http {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using internal::failure;
using internal::kAwait;
using runtime::Task;
using Kind = Failure::Kind;

// "ws://" and "wss://" reach the same origins as "http://" and "https://".
std::optional<std::string> as_http(std::string_view url) {
  if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
  if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
  return std::nullopt;
}

}  // namespace

// State shared by the socket's operations. One of `plain` and `secure` is set by open_socket
// before the Impl is handed out, and stays set. Apart from the atomic flag, the changing state
// belongs to the strand.
struct WebSocket::Impl {
  runtime::Executor strand;
  std::string url;
  std::optional<websocket::stream<beast::tcp_stream>> plain;
  std::optional<websocket::stream<internal::ssl::stream<beast::tcp_stream>>> secure;
  beast::flat_buffer buffer;
  std::function<void(const Frame&)> on_control;
  std::size_t message_limit = kMessageLimit;
  std::atomic<bool> cancelled{false};

  // Calls `f` on whichever stream is set, so `f` must return the same type for both. Calling it
  // before either stream exists would dereference an empty optional.
  template <class F>
  decltype(auto) with(F&& f) {
    return secure ? f(*secure) : f(*plain);
  }

  // After cancel, a pending operation fails with whatever error the closed socket gives. The flag
  // turns that into one plain "was stopped" text.
  std::unexpected<Failure> broken(std::string_view doing, const boost::system::error_code& ec) const {
    if (cancelled.load()) return failure(Kind::kOther, fmt::format("the stream from {} was stopped", url));
    return failure(Kind::kOther, fmt::format("{} {} failed: {}", doing, url, ec.message()));
  }
};

namespace {

// Must run before the handshake, since the decorator adds its headers to the upgrade request.
// Beast's own timers are turned off: connect limits the upgrade with its deadline, and afterwards
// a silent stream stays open until someone reads an error, closes or cancels it.
template <class Stream>
void prepare(WebSocket::Impl& impl, Stream& ws, const Upgrade& upgrade, const std::string& user_agent) {
  ws.set_option(websocket::stream_base::timeout{.handshake_timeout = websocket::stream_base::none(),
                                                .idle_timeout = websocket::stream_base::none(),
                                                .keep_alive_pings = false});
  // The decorator holds copies, so it does not depend on `upgrade` staying alive. `set` replaces
  // any User-Agent already there, while `insert` keeps repeated headers of the same name.
  ws.set_option(websocket::stream_base::decorator(
      [user_agent, headers = upgrade.headers](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, user_agent);
        for (const Header& h : headers) request.insert(h.name, h.value);
      }));
  ws.read_message_max(upgrade.message_limit);
  // Beast calls this from inside a read, so control frames are noticed only while next() is
  // running. The references stay valid because the stream that owns the callback lives inside
  // `impl`; a shared pointer here would keep the Impl alive through itself.
  ws.control_callback([&impl, &ws](websocket::frame_type kind, beast::string_view payload) {
    if (!impl.on_control) return;
    Frame frame{.data = std::string(payload)};
    switch (kind) {
      case websocket::frame_type::ping: frame.kind = Frame::Kind::kPing; break;
      case websocket::frame_type::pong: frame.kind = Frame::Kind::kPong; break;
      // A peer's close is reported here and again as the kClose frame that next() returns.
      case websocket::frame_type::close:
        frame.kind = Frame::Kind::kClose;
        frame.close_code = ws.reason().code;
        frame.data = std::string(ws.reason().reason.c_str());
        break;
    }
    impl.on_control(frame);
  });
}

// An HTTP answer that declines the upgrade, say 403, becomes kRefused with status 403, so a caller
// can tell it from a broken connection or a malformed answer, which are kOther.
template <class Stream>
Task<Answer<void>> shake_hands(Stream& ws, const internal::Target& target, const std::string& url) {
  websocket::response_type answer;
  auto [ec] = co_await ws.async_handshake(answer, target.authority, target.path, kAwait);
  if (ec == websocket::error::upgrade_declined) {
    auto refused = failure(Kind::kRefused, fmt::format("{} answered the websocket with {}", url, answer.result_int()));
    refused.error().status = answer.result_int();
    co_return refused;
  }
  if (ec) co_return failure(Kind::kOther, fmt::format("the websocket upgrade at {} failed: {}", url, ec.message()));
  co_return Answer<void>();
}

Task<Answer<std::shared_ptr<WebSocket::Impl>>> open_socket(internal::ssl::context& tls, std::string user_agent,
                                                            Upgrade upgrade, internal::Target target) {
  const auto current = co_await runtime::current_executor();
  auto impl = std::make_shared<WebSocket::Impl>();
  // The strand is made before connecting because the socket is created on it and keeps it as its
  // executor.
  impl->strand = boost::asio::make_strand(runtime::pool_executor(current));
  impl->url = upgrade.url;
  impl->on_control = std::move(upgrade.on_control);
  impl->message_limit = upgrade.message_limit;
  // A throwaway counter: websocket connections do not show in Client::connections_opened.
  std::atomic<std::size_t> opened{0};
  auto connection = co_await internal::open(impl->strand, target, tls, opened);
  if (!connection) co_return std::unexpected(std::move(connection).error());
  Answer<void> upgraded;
  if ((*connection)->secure) {
    // Moving out of an optional leaves it set, so it is reset afterwards. Otherwise the
    // Connection's destructor would call shutdown on the moved-from socket.
    auto& ws = impl->secure.emplace(std::move(*(*connection)->secure));
    (*connection)->secure.reset();
    prepare(*impl, ws, upgrade, user_agent);
    upgraded = co_await shake_hands(ws, target, upgrade.url);
  } else {
    auto& ws = impl->plain.emplace(std::move(*(*connection)->plain));
    (*connection)->plain.reset();
    prepare(*impl, ws, upgrade, user_agent);
    upgraded = co_await shake_hands(ws, target, upgrade.url);
  }
  if (!upgraded) co_return std::unexpected(std::move(upgraded).error());
  co_return impl;
}

// Reads one whole message, joining its fragments. There must be one read at a time, since they
// share `buffer`.
Task<Answer<Frame>> read_frame(std::shared_ptr<WebSocket::Impl> impl) {
  // Beast appends to the buffer, so without this a message would begin with the bytes of the one
  // before.
  impl->buffer.clear();
  auto op = impl->with([&](auto& ws) { return ws.async_read(impl->buffer, kAwait); });
  auto [ec, bytes] = co_await std::move(op);
  // A close handshake is a normal end and comes back as a frame with the peer's code and reason. A
  // connection that drops without one falls through to the failure below.
  if (ec == websocket::error::closed) {
    const auto reason = impl->with([](auto& ws) { return ws.reason(); });
    co_return Frame{.kind = Frame::Kind::kClose, .data = std::string(reason.reason.c_str()), .close_code = reason.code};
  }
  if (ec == websocket::error::message_too_big) {
    co_return failure(Kind::kTooLarge,
                      fmt::format("a message from {} is larger than {}", impl->url, size_text(impl->message_limit)),
                      impl->message_limit);
  }
  if (ec) co_return impl->broken("reading from", ec);
  const bool text = impl->with([](auto& ws) { return ws.got_text(); });
  co_return Frame{.kind = text ? Frame::Kind::kText : Frame::Kind::kBinary,
                  .data = beast::buffers_to_string(impl->buffer.data())};
}

// `text` lives in the coroutine's frame, which keeps the bytes in place until the write ends. The
// strand does not queue whole writes, as a suspended write lets other work in, so one send must
// finish before the next starts.
Task<Answer<void>> write_text(std::shared_ptr<WebSocket::Impl> impl, std::string text) {
  impl->with([](auto& ws) { ws.text(true); });
  auto op = impl->with([&](auto& ws) { return ws.async_write(boost::asio::buffer(text), kAwait); });
  auto [ec, bytes] = co_await std::move(op);
  if (ec) co_return impl->broken("writing to", ec);
  co_return Answer<void>();
}

Task<Answer<void>> write_ping(std::shared_ptr<WebSocket::Impl> impl, std::string payload) {
  // A control frame carries at most 125 bytes, so a longer payload is cut: of 130 bytes the first
  // 125 go out.
  websocket::ping_data data(payload.substr(0, websocket::ping_data::static_capacity));
  auto op = impl->with([&](auto& ws) { return ws.async_ping(data, kAwait); });
  auto [ec] = co_await std::move(op);
  if (ec) co_return impl->broken("pinging", ec);
  co_return Answer<void>();
}

// Beast sends the close frame, then reads and discards messages until the peer's close arrives.
// With the timers off in prepare, nothing here limits that wait.
Task<Answer<void>> write_close(std::shared_ptr<WebSocket::Impl> impl, std::uint16_t code) {
  auto op = impl->with([&](auto& ws) { return ws.async_close(websocket::close_reason(code), kAwait); });
  auto [ec] = co_await std::move(op);
  if (ec) co_return impl->broken("closing", ec);
  co_return Answer<void>();
}

// Runs `op` on the socket's strand, whichever task asks. A stop from the
// caller reaches the strand through a signal that the posted stop itself
// holds: co_spawn's own forwarding posts a plain pointer into the caller's
// cancellation slot, which the caller frees as soon as `op` ends, so a stop
// racing the end of a read on another thread touched freed memory.
template <class T>
Task<T> on_socket_strand(runtime::Executor strand, Task<T> op) {
  auto stop = std::make_shared<boost::asio::cancellation_signal>();
  auto caller = co_await boost::asio::this_coro::cancellation_state;
  if (caller.slot().is_connected()) {
    // Cleared with the caller's slot once `op` ends; only shared state is held.
    caller.slot().assign([strand, stop](boost::asio::cancellation_type type) {
      // A cancellation signal is not thread-safe, so it is emitted on the strand where `op` runs
      // and not on the thread that asked for the stop.
      boost::asio::post(strand, [stop, type] { stop->emit(type); });
    });
  }
  auto spawned =
      boost::asio::co_spawn(strand, std::move(op), boost::asio::bind_cancellation_slot(stop->slot(), runtime::use_task));
  co_return co_await std::move(spawned);
}

}  // namespace

Task<Answer<std::unique_ptr<WebSocket>>> WebSocket::connect(const Client& client, Upgrade upgrade) {
  const auto http_url = as_http(upgrade.url);
  if (!http_url) co_return failure(Kind::kOther, fmt::format("{} is not a ws or wss address", upgrade.url));
  auto target = internal::parse_url(*http_url);
  if (!target) co_return std::unexpected(std::move(target).error());
  if (!target->tls && !internal::is_loopback(target->host)) {
    co_return failure(Kind::kOther, "plain http only reaches this computer");
  }
  if (target->tls) {
    if (const auto& broken = client.tls_->roots()) co_return failure(Kind::kOther, *broken);
  }
  // Copied now because `upgrade` is moved into the task below and the timeout text still needs
  // both values.
  const std::string url = upgrade.url;
  const auto limit = upgrade.timeout;
  auto step = open_socket(client.tls_->context(), client.options_.user_agent, std::move(upgrade), *std::move(target));
  const auto deadline = runtime::Clock::now() + limit;
  auto timed = co_await runtime::timeout_at(deadline, std::move(step));
  // Running out of time can show as no result or as an error from the interrupted step, so an
  // error at or past the deadline also counts as a timeout. A success is kept even if it comes in
  // late.
  if (!timed || (!*timed && runtime::Clock::now() >= deadline)) {
    co_return failure(Kind::kTimedOut, fmt::format("{} did not take the websocket within {} ms", url, limit.count()));
  }
  if (!*timed) co_return std::unexpected(std::move(*timed).error());
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(**timed)));
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does not wait: the posted close holds its own reference to the Impl and may run after this
// object is gone.
WebSocket::~WebSocket() { cancel(); }

Task<Answer<Frame>> WebSocket::next() { return on_socket_strand(impl_->strand, read_frame(impl_)); }

Task<Answer<void>> WebSocket::send_text(std::string text) {
  return on_socket_strand(impl_->strand, write_text(impl_, std::move(text)));
}

Task<Answer<void>> WebSocket::ping(std::string payload) {
  return on_socket_strand(impl_->strand, write_ping(impl_, std::move(payload)));
}

Task<Answer<void>> WebSocket::close(std::uint16_t code) {
  return on_socket_strand(impl_->strand, write_close(impl_, code));
}

// Can be called from another thread and more than once; a later call finds the socket closed and
// its errors are ignored. No close frame is sent, so the peer just sees the connection end.
void WebSocket::cancel() {
  // Set before the close is posted, so that the operations it breaks already find the flag when
  // they word their failure.
  impl_->cancelled.store(true);
  boost::asio::post(impl_->strand, [impl = impl_] {
    impl->with([](auto& ws) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(internal::tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  });
}

}  // namespace quor::platform::http
