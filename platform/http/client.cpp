#include "platform/http/client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>

#include "platform/runtime/timeout.h"

namespace quor::platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using runtime::Task;

constexpr auto kAwait = boost::asio::as_tuple(runtime::use_task);

struct Target {
  bool tls = false;
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
  std::string host_header;
  std::string path;  // with the query, "/" at least
};

Result<Target> parse_url(std::string_view url) {
  Target out;
  std::string_view rest;
  if (url.starts_with("https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return fail(fmt::format("{} is not an http or https address", url));
  }
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  out.path = std::string(tail.substr(0, tail.find('#')));
  if (out.path.empty() || out.path.front() == '?') out.path.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    return fail(fmt::format("{} carries a user name, which is not supported", url));
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(fmt::format("{} has a broken host", url));
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return fail(fmt::format("{} has a broken host", url));
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return fail(fmt::format("{} names no host", url));
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string_view::npos;
  if (!port.empty() && (!digits || std::stoul(std::string(port)) > 65535)) {
    return fail(fmt::format("{} has an invalid port", url));
  }
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  return out;
}

std::string limit_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} bytes", bytes);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

bhttp::verb verb_of(std::string_view method) { return bhttp::string_to_verb(method); }

// Writes the request and reads the whole answer on a connected stream.
template <class Stream>
Task<Result<Response>> exchange(Stream& stream, const Target& target, const Request& request,
                                const ClientOptions& options) {
  bhttp::request<bhttp::string_body> out(verb_of(request.method), target.path, 11);
  out.set(bhttp::field::host, target.host_header);
  out.set(bhttp::field::user_agent, options.user_agent);
  for (const Header& h : request.headers) out.insert(h.name, h.value);
  if (request.body) {
    out.body() = *request.body;
    out.prepare_payload();
  }
  auto [wec, written] = co_await bhttp::async_write(stream, out, kAwait);
  if (wec) co_return fail(fmt::format("sending the request to {} failed: {}", target.host, wec.message()));

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(options.body_limit);
  auto [rec, read] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
  if (rec == bhttp::error::body_limit) {
    co_return fail(fmt::format("the answer from {} is larger than {}", request.url, limit_text(options.body_limit)));
  }
  if (rec) co_return fail(fmt::format("reading the answer from {} failed: {}", target.host, rec.message()));

  auto& in = parser.get();
  Response response;
  response.status = in.result_int();
  response.url = request.url;
  for (const auto& field : in) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(in.body());
  co_return response;
}

}  // namespace

struct Client::Tls {
  ssl::context context{ssl::context::tls_client};
  std::optional<std::string> broken;  // why the trusted roots could not be read
};

Client::Client(ClientOptions options) : options_(std::move(options)), tls_(std::make_unique<Tls>()) {
  boost::system::error_code ec;
  tls_->context.set_default_verify_paths(ec);
  if (ec) tls_->broken = "the system's certificate roots could not be read: " + ec.message();
  if (!options_.extra_roots_pem.empty()) {
    tls_->context.add_certificate_authority(boost::asio::buffer(options_.extra_roots_pem), ec);
    if (ec) tls_->broken = "the trusted certificates could not be read: " + ec.message();
  }
  tls_->context.set_verify_mode(ssl::verify_peer);
}

Client::~Client() = default;

namespace {

Task<Result<Response>> connect_and_exchange(Target target, Request request, const ClientOptions& options,
                                            ssl::context* tls) {
  auto ex = co_await runtime::current_executor();
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kAwait);
  if (rec) co_return fail(fmt::format("could not resolve {}: {}", target.host, rec.message()));
  beast::tcp_stream tcp_stream(ex);
  auto [cec, peer] = co_await tcp_stream.async_connect(endpoints, kAwait);
  if (cec) {
    co_return fail(fmt::format("could not connect to {}:{}: {}", target.host, target.port, cec.message()));
  }
  if (!target.tls) {
    auto answer = co_await exchange(tcp_stream, target, request, options);
    boost::system::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return answer;
  }

  ssl::stream<beast::tcp_stream> stream(std::move(tcp_stream), *tls);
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
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (hec) co_return fail(fmt::format("the TLS handshake with {} failed: {}", target.host, hec.message()));
  auto answer = co_await exchange(stream, target, request, options);
  // No close_notify exchange: the answer is whole, and a server that never
  // answers one must not hold the request until the time limit.
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return answer;
}

}  // namespace

Task<Result<Response>> Client::send(Request request) const {
  auto target = parse_url(request.url);
  if (!target) co_return fail(std::move(target).error());
  if (target->tls && tls_->broken) co_return fail(*tls_->broken);
  if (bhttp::string_to_verb(request.method) == bhttp::verb::unknown) {
    co_return fail(fmt::format("{} is not an HTTP method", request.method));
  }
  const std::string url = request.url;
  auto step = connect_and_exchange(*std::move(target), std::move(request), options_, &tls_->context);
  const auto deadline = runtime::Clock::now() + options_.timeout;
  auto timed = co_await runtime::timeout_at(deadline, std::move(step));
  // The steps turn their cancellation into an error of their own, which then
  // wins the race with the timer: an error at the deadline is the deadline's.
  if (!timed || (!*timed && runtime::Clock::now() >= deadline)) {
    co_return fail(fmt::format("{} did not answer within {}", url, duration_text(options_.timeout)));
  }
  co_return std::move(*timed);
}

std::string_view reason_phrase(unsigned status) {
  const auto status_enum = bhttp::int_to_status(status);
  if (status_enum == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(status_enum);
  return {phrase.data(), phrase.size()};
}

std::string Response::status_line() const {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (beast::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace quor::platform::http
