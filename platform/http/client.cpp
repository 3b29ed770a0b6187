/*
 * Sends HTTP requests over pooled connections and follows redirects under one deadline.
 * Client::send() runs follow(), which calls attempt() for each address; attempt() takes an idle
 * connection or opens one, and exchange() writes the request and reads the answer on it. The flags
 * exchange() returns decide whether the connection goes back to the pool, is dropped, or gives way
 * to another try. The pool is shared between threads under its mutex, and PoolDrops empties it of
 * an io_context's connections when that context shuts down.
 */
#include "platform/http/client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <boost/beast/http.hpp>

#include "platform/http/connection.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = boost::asio::ssl;
using internal::Connection;
using internal::failure;
using internal::kAwait;
using internal::Target;
using runtime::Task;
using Kind = Failure::Kind;
// Idle connections kept per origin; more are closed as they come back.
constexpr std::size_t kIdlePerOrigin = 32;

// A Location header against the address that answered with it.
std::string resolve_location(const Target& base, std::string_view location) {
  // Tried from the most complete form to the least: a full address, one lacking only the scheme, a
  // path from the root, then a path relative to the base.
  if (location.starts_with("http://") || location.starts_with("https://")) return std::string(location);
  const std::string scheme = base.tls ? "https:" : "http:";
  if (location.starts_with("//")) return scheme + std::string(location);
  const std::string origin = scheme + "//" + base.authority;
  if (location.starts_with("/")) return origin + std::string(location);
  // The query is cut first, so that a slash inside it is not taken for part of the path. From
  // "/a/b?x=/y", the location "c" leads to "/a/c".
  const std::string_view path = std::string_view(base.path).substr(0, base.path.find('?'));
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

bool is_redirect(unsigned status) {
  // Other 3xx answers, such as 304, go back to the caller as they are.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string duration_text(std::chrono::milliseconds limit) {
  // Whole seconds read as seconds: 30000 gives "30 s", 1500 gives "1500 ms".
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// What one exchange tells attempt(): the answer for the caller, and what may be done with the
// connection. Both flags start false, so a path that sets neither drops the connection and does
// not try again.
struct Exchanged {
  Answer<Response> answer = failure(Kind::kOther, "");
  bool reusable = false;  // the answer was read whole and the server keeps the connection
  bool unanswered = false;  // nothing of an answer arrived: the connection may have been stale
};

// A streamed answer is handed on in pieces of at most this size.
constexpr std::size_t kStreamChunk = 64 * 1024;

template <class Body>
void head_of(bhttp::request<Body>& out, const Target& target, const Request& request, std::string_view user_agent) {
  // Beast throws when given an unknown verb here; Client::send() has already refused such methods.
  out.method(bhttp::string_to_verb(request.method));
  out.target(target.path);
  out.version(11);
  out.set(bhttp::field::host, target.authority);
  out.set(bhttp::field::user_agent, user_agent);
  // insert() adds where set() would replace, so a header the caller lists twice is sent twice.
  for (const Header& h : request.headers) out.insert(h.name, h.value);
}

// Writes the request, its body from memory or read from its file; the error
// text when it could not be sent.
template <class Stream>
Task<std::optional<std::string>> write_request(Stream& stream, const Target& target, const Request& request,
                                               std::string_view user_agent) {
  const auto sent_failed = [&](const boost::system::error_code& ec) {
    return fmt::format("sending the request to {} failed: {}", target.host, ec.message());
  };
  if (!request.body_file) {
    bhttp::request<bhttp::string_body> out;
    head_of(out, target, request, user_agent);
    if (request.body) {
      out.body() = *request.body;
      // Sets Content-Length from the body. It runs for a body that is present but empty too,
      // unlike a request with no body at all.
      out.prepare_payload();
    }
    auto [ec, written] = co_await bhttp::async_write(stream, out, kAwait);
    if (ec) co_return sent_failed(ec);
    co_return std::nullopt;
  }
  std::ifstream file(*request.body_file, std::ios::binary);
  std::error_code size_error;
  const auto size = std::filesystem::file_size(*request.body_file, size_error);
  if (!file || size_error) co_return fmt::format("could not read {}", request.body_file->string());
  bhttp::request<bhttp::buffer_body> out;
  head_of(out, target, request, user_agent);
  // The size is promised before any of the file is read, so exactly that many bytes must follow;
  // what is appended to the file later is not sent.
  out.content_length(size);
  // No data yet but more to come: this lets the header be written alone. For an empty file the
  // loop below never runs, and the header is the whole request.
  out.body().data = nullptr;
  out.body().more = true;
  bhttp::request_serializer<bhttp::buffer_body> serializer(out);
  auto [hec, header_bytes] = co_await bhttp::async_write_header(stream, serializer, kAwait);
  if (hec) co_return sent_failed(hec);
  std::array<char, kFileChunk> chunk;
  for (std::uintmax_t left = size; left > 0;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, chunk.size()));
    file.read(chunk.data(), want);
    // The file has become shorter than the promised length. The request cannot be completed, so
    // the connection is given up with it.
    if (file.gcount() != want) co_return fmt::format("{} changed while it was sent", request.body_file->string());
    left -= static_cast<std::uintmax_t>(want);
    out.body().data = chunk.data();
    out.body().size = static_cast<std::size_t>(want);
    // False on the last piece, which lets the serializer finish the message.
    out.body().more = left > 0;
    auto [ec, written] = co_await bhttp::async_write(stream, serializer, kAwait);
    // need_buffer only says that this piece is used up and the next one is wanted.
    if (ec && ec != bhttp::error::need_buffer) co_return sent_failed(ec);
  }
  co_return std::nullopt;
}

Response response_of(const bhttp::response_header<>& in, const Request& request) {
  Response response;
  // The number as sent, so a status Beast has no name for is kept.
  response.status = in.result_int();
  // The address of this hop; follow() puts the address first asked for in its place before
  // answering the caller.
  response.url = request.url;
  for (const auto& field : in) {
    response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return response;
}

// Writes the request and reads the answer on a connected stream: whole, or
// for a streamed request a success body handed on piece by piece (any other
// answer's body is read whole, so its refusal can be read).
template <class Stream>
Task<Exchanged> exchange(Stream& stream, const Target& target, const Request& request, std::string_view user_agent,
                         std::size_t body_limit) {
  auto unsent = co_await write_request(stream, target, request, user_agent);
  // A failed write counts as unanswered, whatever its cause. On a reused connection attempt() then
  // starts again; on a new one this error reaches the caller.
  if (unsent) co_return Exchanged{failure(Kind::kOther, *std::move(unsent)), false, true};

  const auto too_large = [&] {
    return Exchanged{failure(Kind::kTooLarge,
                             fmt::format("the answer from {} is larger than {}", request.url, size_text(body_limit)),
                             body_limit)};
  };
  const auto read_failed = [&](const boost::system::error_code& ec, bool got_some) {
    return Exchanged{failure(Kind::kOther,
                             fmt::format("reading the answer from {} failed: {}", target.host, ec.message())),
                     false, !got_some};
  };
  beast::flat_buffer buffer;
  if (!request.on_body || request.method == "HEAD") {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(body_limit);
    // An answer to HEAD may state a Content-Length and still has no body; without this the parser
    // would wait for bytes that never come.
    if (request.method == "HEAD") parser.skip(true);
    auto [rec, read] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
    if (rec == bhttp::error::body_limit) co_return too_large();
    if (rec) co_return read_failed(rec, parser.got_some());
    auto& in = parser.get();
    Response response = response_of(in, request);
    response.body = std::move(in.body());
    // Leftover bytes after the answer mean the stream is out of step.
    const bool reusable = in.keep_alive() && buffer.size() == 0;
    co_return Exchanged{std::move(response), reusable};
  }

  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(boost::none);  // the caller's sink decides how much is too much
  // This read may already take the start of the body into the buffer. The reads below use the same
  // buffer, so nothing is lost.
  auto [hec, header_read] = co_await bhttp::async_read_header(stream, buffer, parser, kAwait);
  if (hec) co_return read_failed(hec, parser.got_some());
  Response response = response_of(parser.get(), request);
  // Decides where the body goes: to the caller's sink, or into the response under body_limit, as
  // for a redirect or an error answer.
  const bool streamed = response.success();
  std::vector<char> chunk(kStreamChunk);
  while (!parser.is_done()) {
    // The parser moves these on as it fills the chunk, so both are set again before each read.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    auto [ec, got] = co_await bhttp::async_read(stream, buffer, parser, kAwait);
    if (ec && ec != bhttp::error::need_buffer) {
      // Marked as answered, since the header has arrived: pieces may have reached the sink, and a
      // second try would hand them over twice.
      Exchanged broken = read_failed(ec, true);
      broken.answer.error().in_body = streamed;
      co_return broken;
    }
    // After a read, size is the room left over: 65536 less 60000 left makes a piece of 5536 bytes.
    const std::string_view piece(chunk.data(), chunk.size() - parser.get().body().size);
    if (piece.empty()) continue;
    if (!streamed) {
      // Checked before appending, so the kept body never exceeds the limit.
      if (response.body.size() + piece.size() > body_limit) co_return too_large();
      response.body.append(piece);
      continue;
    }
    // A sink that fails ends the exchange with its own error. The rest of the body is unread, so
    // the connection is not marked reusable.
    if (auto taken = request.on_body(piece); !taken) {
      co_return Exchanged{failure(Kind::kOther, taken.error().message())};
    }
  }
  const bool reusable = parser.get().keep_alive() && buffer.size() == 0;
  co_return Exchanged{std::move(response), reusable};
}

}  // namespace

// Idle connections by origin, shared by the requests of one client. A connection in use is not in
// here: take() hands over its ownership and put() brings it back. It is held by shared_ptr so that
// PoolDrops can keep weak references to it.
struct Client::Pool : std::enable_shared_from_this<Client::Pool> {
  std::mutex mutex;
  // Each list is in the order of put(), the newest at the back, with the time it became idle.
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
      // Goes from the newest back and stops at the first that passes; entries that fail on the way
      // are given up, and older ones are left unexamined.
      while (!list.empty() && !found) {
        auto [since, connection] = std::move(list.back());
        list.pop_back();
        if (now - since < kIdleLimit && connection->context == context && !connection->closed_by_peer()) {
          found = std::move(connection);
        } else {
          dropped.push_back(std::move(connection));
        }
      }
      // Keeps the map from collecting empty lists for origins no longer used.
      if (list.empty()) idle.erase(it);
    }
    return found;
  }

  // Defined further down, as it needs the complete PoolDrops.
  void put(std::unique_ptr<Connection> connection);

  // Closes the idle connections of a run time that is going away: a socket
  // must not outlive its io_context.
  void drop(boost::asio::execution_context* context) {
    // Declared before the lock, so destroyed after it: the connections close once the mutex is
    // free.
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
  // Asio finds the context's one instance of the service by this id, creating it at the first
  // use_service().
  static inline boost::asio::execution_context::id id;

  explicit PoolDrops(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context), context_(&context) {}

  // Holds pools weakly, so a client that goes away frees its pool. Expired entries are swept at
  // each call, and a pool already listed is not added twice.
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
      // The list is taken out under the lock and worked through without it. As put() also calls
      // add() before locking its pool, neither mutex is taken while the other is held.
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
  // Registered before the connection becomes idle: one stored without this would not be closed
  // when its io_context shuts down.
  boost::asio::use_service<PoolDrops>(*connection->context).add(shared_from_this());
  std::lock_guard lock(mutex);
  auto& list = idle[connection->origin];
  const auto now = runtime::Clock::now();
  // Sweeps out what has been idle too long, for this origin only, before the room is counted.
  std::erase_if(list, [&](const auto& entry) { return now - entry.first >= kIdleLimit; });
  // With 32 still listed the connection is not stored, and closes when its owner here is
  // destroyed.
  if (list.size() < kIdlePerOrigin) list.emplace_back(now, std::move(connection));
}

internal::ssl::context& Client::Tls::context() {
  // Made at first use and only once, even when several requests arrive together. The server's
  // certificate must then verify against the roots that roots() loads.
  std::call_once(made_, [this] {
    context_.emplace(ssl::context::tls_client);
    context_->set_verify_mode(ssl::verify_peer);
  });
  return *context_;
}

// Loads the trusted certificates once and answers what went wrong, or nothing. The outcome is
// kept, so a failure is reported to every later https request of this client too. It has a
// once-flag of its own because it calls context(), which would deadlock on a shared one.
const std::optional<std::string>& Client::Tls::roots() {
  std::call_once(read_, [this] {
    boost::system::error_code ec;
    context().set_default_verify_paths(ec);
    if (ec) broken_ = "the system's certificate roots could not be read: " + ec.message();
    // Added to the system's roots, not in place of them. If both steps fail, the later message is
    // the one kept.
    if (!extra_roots_pem_.empty()) {
      context().add_certificate_authority(boost::asio::buffer(extra_roots_pem_), ec);
      if (ec) broken_ = "the trusted certificates could not be read: " + ec.message();
    }
  });
  return broken_;
}

Client::Client(ClientOptions options)
    : options_(std::move(options)),
      tls_(std::make_unique<Tls>(options_.extra_roots_pem)),
      pool_(std::make_shared<Pool>()) {}

Client::~Client() = default;

std::size_t Client::connections_opened() const { return pool_->opened.load(); }

namespace {

// One request on a pooled connection, or on a new one. A reused connection
// that the server closed before answering is given up for a fresh one.
Task<Answer<Response>> attempt(Client::Pool& pool, ssl::context& tls, const Target& target, const Request& request,
                               std::string_view user_agent, std::size_t body_limit) {
  const auto current = co_await runtime::current_executor();
  const runtime::Executor ex = runtime::pool_executor(current);
  // A socket belongs to the io_context it was made on, so only idle connections of this one will
  // do.
  auto* context = internal::context_of(ex);
  const std::string origin = target.origin();
  // Ends because each further pass has used up a pooled connection, and a new one never leads to
  // another pass. With two stale connections idle, both are tried and the third pass opens one.
  for (;;) {
    auto connection = pool.take(origin, context);
    const bool reused = connection != nullptr;
    if (!connection) {
      auto fresh = co_await internal::open(ex, target, tls, pool.opened);
      if (!fresh) co_return std::unexpected(std::move(fresh).error());
      connection = std::move(*fresh);
    }
    Exchanged done;
    // The stream types differ, but exchange() is a template and treats both alike.
    if (connection->secure) {
      done = co_await exchange(*connection->secure, target, request, user_agent, body_limit);
    } else {
      done = co_await exchange(*connection->plain, target, request, user_agent, body_limit);
    }
    if (reused && done.unanswered) continue;
    // Put back only after an answer read to its end; otherwise the connection closes as it goes
    // out of scope here.
    if (done.reusable) pool.put(std::move(connection));
    co_return std::move(done.answer);
  }
}

struct Settings {
  std::string user_agent;
  std::size_t body_limit;
};

// The request and the redirects it leads to, at most kRedirectLimit.
Task<Answer<Response>> follow(std::shared_ptr<Client::Pool> pool, Client::Tls& tls, Settings settings,
                              Request request) {
  // Kept because request.url changes at each redirect, while answers and errors name the address
  // the caller gave.
  const std::string asked = request.url;
  for (int hops = 0;; ++hops) {
    auto target = internal::parse_url(request.url);
    if (!target) co_return std::unexpected(std::move(target).error());
    // Checked on every pass, so a redirect from a local server to plain http elsewhere is refused
    // as well.
    if (!target->tls && !internal::is_loopback(target->host)) {
      co_return failure(Kind::kOther, "plain http only reaches this computer");
    }
    if (target->tls) {
      // Must precede attempt(), so that the roots are loaded before a handshake needs them.
      if (const auto& broken = tls.roots()) co_return failure(Kind::kOther, *broken);
    }
    auto answer = co_await attempt(*pool, tls.context(), *target, request, settings.user_agent, settings.body_limit);
    if (!answer || !is_redirect(answer->status)) {
      if (answer) answer->url = asked;
      co_return answer;
    }
    const auto location = answer->header("location");
    // A redirect that names no address cannot be followed, so it is handed over as the answer.
    if (!location) {
      answer->url = asked;
      co_return answer;
    }
    // hops counts the redirects already followed: exactly kRedirectLimit of them are followed, and
    // the next one fails.
    if (hops == kRedirectLimit) {
      co_return failure(Kind::kOther, fmt::format("{} redirected more than {} times", asked, kRedirectLimit));
    }
    const std::string next = resolve_location(*target, *location);
    auto next_target = internal::parse_url(next);
    if (!next_target) co_return std::unexpected(std::move(next_target).error());
    // Refused even towards this computer, which plain http may otherwise reach.
    if (target->tls && !next_target->tls) {
      co_return failure(Kind::kOther, fmt::format("{} redirected from https to plain http", asked));
    }
    // The credentials were meant for the origin that was asked.
    if (next_target->origin() != target->origin()) {
      // The header is gone for the rest of the chain, even if a later redirect leads back to the
      // first origin.
      std::erase_if(request.headers, [](const Header& h) { return beast::iequals(h.name, "authorization"); });
    }
    // A 303 turns every method but HEAD into GET, while 301 and 302 do so only for POST: a PUT
    // answered with 302 stays a PUT. After 307 and 308 the method and body are sent again
    // unchanged.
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
  // Copied first, because request is moved into follow() and the time-out message still needs the
  // address.
  const std::string url = request.url;
  const auto limit = request.timeout.value_or(options_.timeout);
  Settings settings{options_.user_agent, request.body_limit.value_or(options_.body_limit)};
  auto step = follow(pool_, *tls_, std::move(settings), std::move(request));
  // One deadline for the whole chain: connecting, retries and redirects share it, and a redirect
  // does not start it afresh.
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
  // A status Beast does not know, such as 299, gives an empty phrase, which status_line() shows as
  // the bare number.
  const auto status_enum = bhttp::int_to_status(status);
  if (status_enum == bhttp::status::unknown) return {};
  const auto phrase = bhttp::obsolete_reason(status_enum);
  return {phrase.data(), phrase.size()};
}

std::string size_text(std::size_t bytes) {
  // Only exact multiples are shortened: 1048576 gives "1 MiB", 1500000 gives "1500000 bytes".
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} bytes", bytes);
}

std::string Response::status_line() const {
  const std::string_view phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    // Names match whatever their case, and the first match wins. The view points into this
    // response, so it must not outlive it or a change to its headers.
    if (beast::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace quor::platform::http
