/*
 * Keeps one websocket to a relay alive and moves packets over it. A spawned loop, run, calls
 * session again and again with a growing pause between; session connects and does the handshakes,
 * then speak proves the node key and carries frames until the connection ends. Callers share the
 * state and the sending end of the outgoing queue with this loop, both guarded by mu_. That sender
 * is set while connected and cleared by set_state, so send fails at once without a session.
 */
#include "platform/net/relay_client.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/net/relay_frame.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::net::detail {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using runtime::Task;
using namespace boost::asio::experimental::awaitable_operators;

constexpr auto kStepTimeout = std::chrono::seconds(10);
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kFirstBackoff = std::chrono::milliseconds(500);
constexpr auto kMaxBackoff = std::chrono::seconds(30);
constexpr std::size_t kOutQueue = 1024;

template <class Ws>
Task<Result<Bytes>> read_frame(Ws& ws, beast::flat_buffer& buffer) {
  auto [ec, n] = co_await ws.async_read(buffer, boost::asio::as_tuple(runtime::use_task));
  if (ec) co_return fail("the relay connection failed: " + ec.message());
  // The buffer holds one message here and is emptied after the copy; otherwise the next read would
  // append to it and two frames would come back as one.
  Bytes out(static_cast<const std::uint8_t*>(buffer.data().data()),
            static_cast<const std::uint8_t*>(buffer.data().data()) + buffer.size());
  buffer.consume(buffer.size());
  co_return out;
}

// The frame is passed by reference and must live until the write completes. The websocket allows
// one write at a time, so speak must never run two of these together.
template <class Ws>
Task<Status> write_frame(Ws& ws, const Bytes& frame) {
  auto [ec, n] = co_await ws.async_write(boost::asio::buffer(frame), boost::asio::as_tuple(runtime::use_task));
  if (ec) co_return fail("the relay connection failed: " + ec.message());
  co_return ok();
}

}  // namespace

Result<RelayUrl> parse_relay_url(std::string_view url) {
  RelayUrl out;
  std::string_view rest;
  if (url.starts_with("https://") || url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(url.find("://") + 3);
  } else if (url.starts_with("http://") || url.starts_with("ws://")) {
    rest = url.substr(url.find("://") + 3);
  } else {
    return fail("a relay address must start with https:// or http://");
  }
  auto slash = rest.find('/');
  std::string_view hostport = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? "/relay" : std::string(rest.substr(slash));
  if (out.path == "/") out.path = "/relay";
  // An IPv6 host is full of colons, so it comes in brackets and the port is looked for behind
  // them: [::1]:5 gives host ::1 and port 5.
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return fail("a relay address has a broken host");
    out.host = std::string(hostport.substr(1, close - 1));
    auto after = hostport.substr(close + 1);
    out.port = after.starts_with(":") ? std::string(after.substr(1)) : "";
  } else {
    auto colon = hostport.rfind(':');
    out.host = std::string(hostport.substr(0, colon));
    out.port = colon == std::string_view::npos ? "" : std::string(hostport.substr(colon + 1));
  }
  if (out.host.empty()) return fail("a relay address has no host");
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  return out;
}

RelayClient::RelayClient(runtime::Executor executor, std::string url, core::crypto::SigningKey key,
                         RelayCertCheck cert_check, Hooks hooks)
    : executor_(std::move(executor)),
      url_(std::move(url)),
      key_(std::move(key)),
      cert_check_(std::move(cert_check)),
      hooks_(std::move(hooks)) {
  state_.url = url_;
}

// run calls shared_from_this, so the object must already be owned by a shared_ptr.
void RelayClient::start() { task_ = runtime::spawn(executor_, run()).abort_handle(); }

void RelayClient::stop() {
  task_.abort();
  set_state(false, std::nullopt);
}

bool RelayClient::send(const NodeId& dest, const std::uint8_t* data, std::size_t len) {
  runtime::Sender<Bytes> out;
  {
    // The sender is copied under the lock and used outside it, so encoding a packet does not hold
    // up others. True means queued, not delivered: the session may end first.
    std::lock_guard lock(mu_);
    if (!out_.valid()) return false;
    out = out_;
  }
  relay::SendPacket frame{dest, Bytes(data, data + len)};
  return !out.try_send(relay::encode(frame)).has_value();
}

RelayState RelayClient::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void RelayClient::set_state(bool connected, std::optional<std::string> error) {
  {
    std::lock_guard lock(mu_);
    state_.connected = connected;
    if (error) state_.last_error = std::move(error);
    if (!connected) out_ = runtime::Sender<Bytes>();
  }
  // Called with the lock released: a hook that calls state or send takes mu_ again, and would
  // deadlock if it were still held.
  if (hooks_.on_state) hooks_.on_state();
}

Task<void> RelayClient::run() {
  // Keeps the object alive for as long as the loop runs.
  auto self = shared_from_this();
  auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
  for (;;) {
    auto url = parse_relay_url(url_);
    if (!url) {
      // url_ never changes, so a retry could not help: the loop ends for good.
      set_state(false, url.error().message());
      co_return;
    }
    auto started = runtime::Clock::now();
    auto ended = co_await session(*url);
    set_state(false, ended ? std::string("the relay closed the connection") : ended.error().message());
    // A session that lasted a while resets the back-off.
    if (runtime::Clock::now() - started > kKeepAlive * 2) backoff = kFirstBackoff;
    co_await runtime::sleep(backoff);
    // Pauses run 0.5, 1, 2, 4, 8 and 16 s, then stay at 30. A session of more than 30 s starts
    // them again at 0.5.
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
  }
}

Task<Status> RelayClient::session(const RelayUrl& url) {
  auto ex = co_await runtime::current_executor();
  tcp::resolver resolver(ex);
  auto resolved = co_await runtime::timeout(
      kStepTimeout, resolver.async_resolve(url.host, url.port, boost::asio::as_tuple(runtime::use_task)));
  if (!resolved) co_return fail("resolving the relay's address took too long");
  auto [rec, results] = *resolved;
  if (rec) co_return fail("could not resolve the relay's address: " + rec.message());

  beast::tcp_stream tcp_stream(ex);
  // One deadline for connecting, the handshakes and the proof of the key; it moves along with the
  // stream until speak lifts it. The name lookup above has its own, as the stream's timer does not
  // cover the resolver.
  tcp_stream.expires_after(kStepTimeout);
  auto [cec, peer] = co_await tcp_stream.async_connect(results, boost::asio::as_tuple(runtime::use_task));
  if (cec) co_return fail("could not reach the relay: " + cec.message());
  SocketAddr relay_udp(peer.address(), peer.port());

  if (!url.tls) {
    websocket::stream<beast::tcp_stream> ws(std::move(tcp_stream));
    auto [hec] = co_await ws.async_handshake(url.host + ":" + url.port, url.path,
                                             boost::asio::as_tuple(runtime::use_task));
    if (hec) co_return fail("the relay refused the websocket: " + hec.message());
    if (hooks_.on_connected) hooks_.on_connected(relay_udp);
    co_return co_await speak(ws);
  }

  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  auto host = url.host;
  auto check = cert_check_;
  // The public roots first; a certificate they refuse passes only when its
  // digest is pinned for this very host name.
  ctx.set_verify_callback([host, check](bool preverified, ssl::verify_context& vc) {
    // OpenSSL calls this for the certificates of the chain; depth 0 is the relay's own, and higher
    // depths are its issuers. The pin is asked about at depth 0 alone, so an error reported higher
    // up ends the handshake.
    X509_STORE_CTX* store = vc.native_handle();
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (depth == 0 && !preverified && check) {
      X509* cert = X509_STORE_CTX_get_current_cert(store);
      // With der null, i2d_X509 allocates the buffer itself, and OPENSSL_free must release it. A
      // failed encoding gives no positive length and counts as not pinned.
      unsigned char* der = nullptr;
      int len = i2d_X509(cert, &der);
      bool pinned = false;
      if (len > 0) {
        core::crypto::Sha256Digest digest;
        SHA256(der, static_cast<std::size_t>(len), digest.data());
        pinned = check(host, digest);
      }
      OPENSSL_free(der);
      return pinned;
    }
    if (!preverified) return false;
    if (depth == 0) return ssl::host_name_verification(host)(preverified, vc);
    return true;
  });
  websocket::stream<ssl::stream<beast::tcp_stream>> ws(std::move(tcp_stream), ctx);
  // SNI tells the server which name is wanted, so it can choose a certificate; it has to be set
  // before the handshake.
  if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str())) {
    co_return fail("could not set the relay's host name");
  }
  auto [tec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                                        boost::asio::as_tuple(runtime::use_task));
  if (tec) co_return fail("the relay's TLS certificate was refused: " + tec.message());
  auto [hec] = co_await ws.async_handshake(url.host, url.path, boost::asio::as_tuple(runtime::use_task));
  if (hec) co_return fail("the relay refused the websocket: " + hec.message());
  if (hooks_.on_connected) hooks_.on_connected(relay_udp);
  co_return co_await speak(ws);
}

// The relay speaks first: challenge, signed answer, ready, in that order, and any other frame at
// these steps ends the session. After that three loops share the connection until one of them
// finishes.
template <class Ws>
Task<Status> RelayClient::speak(Ws& ws) {
  ws.binary(true);
  ws.read_message_max(relay::kMaxFrame);
  beast::flat_buffer buffer;
  auto hello_bytes = co_await read_frame(ws, buffer);
  if (!hello_bytes) co_return fail(hello_bytes.error());
  auto hello = relay::decode(*hello_bytes);
  if (!hello || !std::holds_alternative<relay::ServerChallenge>(*hello)) {
    co_return fail("the relay did not send a challenge");
  }
  auto challenge = std::get<relay::ServerChallenge>(*hello).challenge;
  relay::ClientAuth auth{key_.public_key(), key_.sign(relay::auth_message(challenge))};
  if (auto w = co_await write_frame(ws, relay::encode(auth)); !w) co_return w;
  auto ready_bytes = co_await read_frame(ws, buffer);
  if (!ready_bytes) co_return fail(ready_bytes.error());
  auto ready = relay::decode(*ready_bytes);
  if (!ready || !std::holds_alternative<relay::ServerReady>(*ready)) {
    co_return fail("the relay did not accept this node");
  }
  // Otherwise the set-up deadline would cut a working connection 10 s after connecting began.
  beast::get_lowest_layer(ws).expires_never();

  auto [tx, rx] = runtime::channel<Bytes>(kOutQueue);
  {
    // Set before set_state(true), so a hook that reacts to the connection can send at once.
    std::lock_guard lock(mu_);
    out_ = tx;
  }
  set_state(true, std::nullopt);

  auto reader = [&]() -> Task<Status> {
    for (;;) {
      auto bytes = co_await read_frame(ws, buffer);
      if (!bytes) co_return fail(bytes.error());
      auto frame = relay::decode(*bytes);
      if (!frame) co_return fail("the relay sent a broken frame: " + frame.error().message());
      // Other valid frames, such as Pong and PeerGone, are read and ignored; one that fails to
      // decode ends the session.
      if (auto* packet = std::get_if<relay::RecvPacket>(&*frame)) {
        if (hooks_.on_packet) hooks_.on_packet(url_, packet->src, std::move(packet->packet));
      }
    }
  };
  // The only loop that writes: packets and pings both pass through the queue, which keeps the
  // writes in turn.
  auto writer = [&](runtime::Receiver<Bytes> rx) -> Task<Status> {
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) co_return ok();
      if (auto w = co_await write_frame(ws, *next); !w) co_return w;
    }
  };
  auto pinger = [&](runtime::Sender<Bytes> tx) -> Task<Status> {
    for (;;) {
      co_await runtime::sleep(kKeepAlive);
      (void)tx.try_send(relay::encode(relay::Ping{0}));
    }
  };
  // The first loop to finish cancels the other two, and the index says which it was, in the order
  // written.
  auto ended = co_await (reader() || writer(std::move(rx)) || pinger(tx));
  tx = runtime::Sender<Bytes>();
  if (ended.index() == 0) co_return std::get<0>(ended);
  if (ended.index() == 1) co_return std::get<1>(ended);
  co_return std::get<2>(ended);
}

}  // namespace quor::platform::net::detail
