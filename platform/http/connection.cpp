/*
 * Turns the text of an address into an open connection in two steps. parse_url splits it into a
 * Target without touching the network, and open takes that Target through name lookup, TCP connect
 * and, for https, the TLS handshake. The first step that fails ends the work with a Failure whose
 * text names the address or host. A finished Connection holds exactly one of its two streams and
 * is owned by the caller.
 */
#include "platform/http/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace quor::platform::http::internal {

using Kind = Failure::Kind;
using runtime::Task;

Answer<Target> parse_url(std::string_view url) {
  Target out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return failure(Kind::kOther, fmt::format("{} is not an http or https address", url));
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  out.path = std::string(tail.substr(0, tail.find('#')));
  if (out.path.empty() || out.path.front() == '?') out.path.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return failure(Kind::kOther, fmt::format("{} carries a user name, which is not supported", url));
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return failure(Kind::kOther, fmt::format("{} has a broken host", url));
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) {
      return failure(Kind::kOther, fmt::format("{} has a broken host", url));
    }
    if (!after.empty()) port = after.substr(1);
  } else {
    // Without a colon, rfind gives npos and substr takes the whole authority as the host.
    const std::size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return failure(Kind::kOther, fmt::format("{} names no host", url));
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string_view::npos;
  // The length check comes first, so stoul sees five digits at most and cannot throw: "65536"
  // fails on its value, "123456" on its length. An empty port, as in "h:", falls through to the
  // scheme's default.
  if (!port.empty() && (!digits || std::stoul(std::string(port)) > 65535)) {
    return failure(Kind::kOther, fmt::format("{} has an invalid port", url));
  }
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.authority = std::string(authority);
  return out;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  // Only literals are parsed and nothing is looked up, so a name other than "localhost" is not
  // loopback even if it resolves to 127.0.0.1. The host must come without brackets, as parse_url
  // leaves it.
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

boost::asio::execution_context* context_of(const runtime::Executor& ex) {
  return &boost::asio::query(ex, boost::asio::execution::context);
}

Task<Answer<std::unique_ptr<Connection>>> open(runtime::Executor ex, const Target& target, ssl::context& tls,
                                               std::atomic<std::size_t>& opened) {
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kAwait);
  if (rec) co_return failure(Kind::kNoConnection, fmt::format("could not resolve {}: {}", target.host, rec.message()));
  beast::tcp_stream tcp_stream(ex);
  auto [cec, peer] = co_await tcp_stream.async_connect(endpoints, kAwait);
  if (cec) {
    co_return failure(Kind::kNoConnection,
                      fmt::format("could not connect to {}:{}: {}", target.host, target.port, cec.message()));
  }
  // Counted once TCP is up, so a connection whose TLS handshake then fails is still included.
  opened.fetch_add(1);
  auto connection = std::make_unique<Connection>();
  connection->origin = target.origin();
  connection->context = context_of(ex);
  if (!target.tls) {
    connection->plain.emplace(std::move(tcp_stream));
    co_return connection;
  }
  auto& stream = connection->secure.emplace(std::move(tcp_stream), tls);
  SSL* native = stream.native_handle();
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(target.host, not_ip);
  // The certificate must name the host dialled: an address literal by its IP
  // entry, a name by its DNS entries (and then SNI tells the server which).
  if (!not_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target.host.c_str());
  } else {
    SSL_set_tlsext_host_name(native, target.host.c_str());
    SSL_set1_host(native, target.host.c_str());
  }
  // The name or IP to check must be set before this, because the certificate is verified during
  // the handshake. On failure the Connection goes out of scope and its destructor shuts the socket
  // down.
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (hec) {
    co_return failure(Kind::kOther, fmt::format("the TLS handshake with {} failed: {}", target.host, hec.message()));
  }
  co_return connection;
}

}  // namespace quor::platform::http::internal
