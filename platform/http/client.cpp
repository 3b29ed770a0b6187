#include "platform/http/client.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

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

#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using runtime::Task;
using Kind = Failure::Kind;

constexpr auto kAwait = boost::asio::as_tuple(runtime::use_task);
// Idle connections kept per origin; more are closed as they come back.
constexpr std::size_t kIdlePerOrigin = 32;

std::unexpected<Failure> failure(Kind kind, std::string text, std::size_t limit = 0) {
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
    const std::size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return failure(Kind::kOther, fmt::format("{} names no host", url));
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string_view::npos;
  if (!port.empty() && (!digits || std::stoul(std::string(port)) > 65535)) {
    return failure(Kind::kOther, fmt::format("{} has an invalid port", url));
  }
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.authority = std::string(authority);
  return out;
}

// Plain http carries tokens in the clear, so it may only stay on this
// computer: "localhost", 127.0.0.0/8 or [::1].
bool is_loopback(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// A Location header against the address that answered with it.
std::string resolve_location(const Target& base, std::string_view location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return std::string(location);
  const std::string scheme = base.tls ? "https:" : "http:";
  if (location.starts_with("//")) return scheme + std::string(location);
  const std::string origin = scheme + "//" + base.authority;
  if (location.starts_with("/")) return origin + std::string(location);
  const std::string_view path = std::string_view(base.path).substr(0, base.path.find('?'));
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

boost::asio::execution_context* context_of(const runtime::Executor& ex) {
  return &boost::asio::query(ex, boost::asio::execution::context);
}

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

struct Exchanged {
  Answer<Response> answer = failure(Kind::kOther, "");
  bool reusable = false;  // the answer was read whole and the server keeps the connection
  bool unanswered = false;  // nothing of an answer arrived: the connection may have been stale
};

// Writes the request and reads the whole answer on a connected stream.
template <class Stream>
Task<Exchanged> exchange(Stream& stream, const Target& target, const Request& request, std::string_view user_agent,
                         std::size_t body_limit) {
  bhttp::request<bhttp::string_body> out(bhttp::string_to_verb(request.method), target.path, 11);
  out.set(bhttp::field::host, target.authority);
  out.set(bhttp::field::user_agent, user_agent);
  for (const Header& h : request.headers) out.insert(h.name, h.value);
  if (request.body) {
    out.body() = *request.body;
    out.prepare_payload();
  }
  auto [wec, written] = co_await bhttp::async_write(stream, out, kAwait);
  if (wec) {
    co_return Exchanged{failure(Kind::kOther, fmt::format("sending the request to {} failed: {}", target.host,
                                                          wec.message())),
                        false, true};
  }

  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(body_limit);
  if (out.method() == bhttp::verb::head) parser.skip(true);
  auto [rec, read] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
  if (rec == bhttp::error::body_limit) {
    co_return Exchanged{failure(Kind::kTooLarge,
                                fmt::format("the answer from {} is larger than {}", request.url, size_text(body_limit)),
                                body_limit)};
  }
  if (rec) {
    co_return Exchanged{failure(Kind::kOther, fmt::format("reading the answer from {} failed: {}", target.host,
                                                          rec.message())),
                        false, !parser.got_some()};
  }

  auto& in = parser.get();
  Response response;
  response.status = in.result_int();
  response.url = request.url;
  for (const auto& field : in) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(in.body());
  // Leftover bytes after the answer mean the stream is out of step.
  const bool reusable = in.keep_alive() && buffer.size() == 0;
  co_return Exchanged{std::move(response), reusable};
}

}  // namespace

struct Client::Pool : std::enable_shared_from_this<Client::Pool> {
  std::mutex mutex;
  std::map<std::string, std::vector<std::pair<runtime::Clock::time_point, std::unique_ptr<Connection>>>> idle;
  std::atomic<std::size_t> opened{0};

  // The most recently used live connection to the origin on this io_context.
  std::unique_ptr<Connection> take(const std::string& origin, boost::asio::execution_context* context) {
    std::vector<std::unique_ptr<Connection>> dropped;  // closed outside the lock
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex);
      auto it = idle.find(origin);
      if (it == idle.end()) return nullptr;
      auto& list = it->second;
      const auto now = runtime::Clock::now();
      while (!list.empty() && !found) {
        auto [since, connection] = std::move(list.back());
        list.pop_back();
        if (now - since < kIdleLimit && connection->context == context && !connection->closed_by_peer()) {
          found = std::move(connection);
        } else {
          dropped.push_back(std::move(connection));
        }
      }
      if (list.empty()) idle.erase(it);
    }
    return found;
  }

  void put(std::unique_ptr<Connection> connection);

  // Closes the idle connections of a run time that is going away: a socket
  // must not outlive its io_context.
  void drop(boost::asio::execution_context* context) {
    std::vector<std::unique_ptr<Connection>> dropped;
    std::lock_guard lock(mutex);
    for (auto& [origin, list] : idle) {
      std::erase_if(list, [&](auto& entry) {
        if (entry.second->context != context) return false;
        dropped.push_back(std::move(entry.second));
        return true;
      });
    }
  }
};

namespace {

// Per io_context: the pools holding its connections, emptied of them when
// the io_context shuts down, whoever outlives whom.
class PoolDrops : public boost::asio::execution_context::service {
 public:
  using key_type = PoolDrops;
  static inline boost::asio::execution_context::id id;

  explicit PoolDrops(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), context_(&context) {}

  void add(const std::shared_ptr<Client::Pool>& pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& p) { return p.expired(); });
    for (const auto& p : pools_) {
      if (p.lock() == pool) return;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Client::Pool>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& p : pools) {
      if (auto pool = p.lock()) pool->drop(context_);
    }
  }

  boost::asio::execution_context* context_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Client::Pool>> pools_;
};

}  // namespace

void Client::Pool::put(std::unique_ptr<Connection> connection) {
  boost::asio::use_service<PoolDrops>(*connection->context).add(shared_from_this());
  std::lock_guard lock(mutex);
  auto& list = idle[connection->origin];
  const auto now = runtime::Clock::now();
  std::erase_if(list, [&](const auto& entry) { return now - entry.first >= kIdleLimit; });
  if (list.size() < kIdlePerOrigin) list.emplace_back(now, std::move(connection));
}

struct Client::Tls {
  ssl::context context{ssl::context::tls_client};
  std::optional<std::string> broken;  // why the trusted roots could not be read
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), tls_(std::make_unique<Tls>()), pool_(std::make_shared<Pool>()) {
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

std::size_t Client::connections_opened() const { return pool_->opened.load(); }

namespace {

Task<Answer<std::unique_ptr<Connection>>> open(const Target& target, ssl::context& tls,
                                               std::atomic<std::size_t>& opened) {
  const auto current = co_await runtime::current_executor();
  const auto ex = runtime::pool_executor(current);
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, kAwait);
  if (rec) co_return failure(Kind::kNoConnection, fmt::format("could not resolve {}: {}", target.host, rec.message()));
  beast::tcp_stream tcp_stream(ex);
  auto [cec, peer] = co_await tcp_stream.async_connect(endpoints, kAwait);
  if (cec) {
    co_return failure(Kind::kNoConnection,
                      fmt::format("could not connect to {}:{}: {}", target.host, target.port, cec.message()));
  }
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
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kAwait);
  if (hec) {
    co_return failure(Kind::kOther, fmt::format("the TLS handshake with {} failed: {}", target.host, hec.message()));
  }
  co_return connection;
}

// One request on a pooled connection, or on a new one. A reused connection
// that the server closed before answering is given up for a fresh one.
Task<Answer<Response>> attempt(Client::Pool& pool, ssl::context& tls, const Target& target, const Request& request,
                               std::string_view user_agent, std::size_t body_limit) {
  const auto current = co_await runtime::current_executor();
  auto* context = context_of(runtime::pool_executor(current));
  const std::string origin = target.origin();
  for (;;) {
    auto connection = pool.take(origin, context);
    const bool reused = connection != nullptr;
    if (!connection) {
      auto fresh = co_await open(target, tls, pool.opened);
      if (!fresh) co_return std::unexpected(std::move(fresh).error());
      connection = std::move(*fresh);
    }
    Exchanged done;
    if (connection->secure) {
      done = co_await exchange(*connection->secure, target, request, user_agent, body_limit);
    } else {
      done = co_await exchange(*connection->plain, target, request, user_agent, body_limit);
    }
    if (reused && done.unanswered) continue;
    if (done.reusable) pool.put(std::move(connection));
    co_return std::move(done.answer);
  }
}

struct Settings {
  std::string user_agent;
  std::size_t body_limit;
  std::optional<std::string> tls_broken;
};

// The request and the redirects it leads to, at most kRedirectLimit.
Task<Answer<Response>> follow(std::shared_ptr<Client::Pool> pool, ssl::context& tls, Settings settings,
                              Request request) {
  const std::string asked = request.url;
  for (int hops = 0;; ++hops) {
    auto target = parse_url(request.url);
    if (!target) co_return std::unexpected(std::move(target).error());
    if (!target->tls && !is_loopback(target->host)) {
      co_return failure(Kind::kOther, "plain http only reaches this computer");
    }
    if (target->tls && settings.tls_broken) co_return failure(Kind::kOther, *settings.tls_broken);
    auto answer = co_await attempt(*pool, tls, *target, request, settings.user_agent, settings.body_limit);
    if (!answer || !is_redirect(answer->status)) {
      if (answer) answer->url = asked;
      co_return answer;
    }
    const auto location = answer->header("location");
    if (!location) {
      answer->url = asked;
      co_return answer;
    }
    if (hops == kRedirectLimit) {
      co_return failure(Kind::kOther, fmt::format("{} redirected more than {} times", asked, kRedirectLimit));
    }
    const std::string next = resolve_location(*target, *location);
    auto next_target = parse_url(next);
    if (!next_target) co_return std::unexpected(std::move(next_target).error());
    if (target->tls && !next_target->tls) {
      co_return failure(Kind::kOther, fmt::format("{} redirected from https to plain http", asked));
    }
    // The credentials were meant for the origin that was asked.
    if (next_target->origin() != target->origin()) {
      std::erase_if(request.headers, [](const Header& h) { return beast::iequals(h.name, "authorization"); });
    }
    const bool to_get = answer->status == 303 ? request.method != "HEAD"
                                              : (answer->status <= 302 && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const Header& h) { return beast::iequals(h.name, "content-type"); });
    }
    request.url = next;
  }
}

}  // namespace

Task<Answer<Response>> Client::send(Request request) const {
  if (bhttp::string_to_verb(request.method) == bhttp::verb::unknown) {
    co_return failure(Kind::kOther, fmt::format("{} is not an HTTP method", request.method));
  }
  const std::string url = request.url;
  const auto limit = request.timeout.value_or(options_.timeout);
  Settings settings{options_.user_agent, request.body_limit.value_or(options_.body_limit), tls_->broken};
  auto step = follow(pool_, tls_->context, std::move(settings), std::move(request));
  const auto deadline = runtime::Clock::now() + limit;
  auto timed = co_await runtime::timeout_at(deadline, std::move(step));
  // The steps turn their cancellation into an error of their own, which then
  // wins the race with the timer: an error at the deadline is the deadline's.
  if (!timed || (!*timed && runtime::Clock::now() >= deadline)) {
    co_return failure(Kind::kTimedOut, fmt::format("{} did not answer within {}", url, duration_text(limit)));
  }
  co_return std::move(*timed);
}

std::string_view reason_phrase(unsigned status) {
  const auto status_enum = bhttp::int_to_status(status);
  if (status_enum == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(status_enum);
  return {phrase.data(), phrase.size()};
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} bytes", bytes);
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
