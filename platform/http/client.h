// HTTP/1.1 over TCP and TLS for the outside web services (the Registry and
// Standard instances): one request per call, answered whole, under one time
// limit, with the system's certificate roots and a host-name check. Idle
// connections are kept for the next request to the same origin.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/runtime/task.h"

namespace quor::platform::http {

// The services answer small JSON documents; a bigger answer is refused
// rather than held in memory.
inline constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// Uploads from a file go in reads of this size.
inline constexpr std::size_t kFileChunk = 4096;
// What a file's upload or download may take instead.
inline constexpr std::chrono::milliseconds kFileTimeout{3'600'000};
// A pooled connection unused this long is closed rather than reused.
inline constexpr std::chrono::seconds kIdleLimit{90};
// Redirects followed in a row before the request fails.
inline constexpr int kRedirectLimit = 10;

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE", "HEAD"
  std::string url;     // "http://" or "https://", host, optional port, path
  // Sent in this order, after Host and User-Agent. An "Authorization" header
  // is dropped when a redirect leaves the origin.
  std::vector<Header> headers;
  // None: no body and no Content-Length.
  std::optional<std::string> body;
  // In place of `body`: this file's bytes, read kFileChunk at a time so a
  // large upload never sits in memory.
  std::optional<std::filesystem::path> body_file;
  // Set: a success answer's body is handed here piece by piece as it arrives
  // rather than kept in Response::body, with no cap but the one the sink
  // keeps; an error it returns ends the request with its text. Other
  // answers are read whole, so a refusal can still be read.
  std::function<Status(std::string_view piece)> on_body;
  // In place of the client's: a file transfer's longer time, a JSON
  // answer's larger cap.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::size_t> body_limit;
};

struct Response {
  unsigned status = 0;
  std::vector<Header> headers;
  std::string body;
  std::string url;  // the address asked, for texts about this answer

  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found": the number and its standard reason phrase, whatever
  // phrase the server wrote.
  std::string status_line() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Why no answer came. Callers word the classes their own way ("it took too
// long to answer"); `text` is this layer's own description.
struct Failure {
  enum class Kind {
    kTimedOut,      // the request's time limit passed
    kNoConnection,  // the name did not resolve or nothing accepted the connection
    kTooLarge,      // the answer's body passed its limit
    kRefused,       // a websocket upgrade answered with another status
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string text;
  std::size_t limit = 0;  // kTooLarge: the limit passed, in bytes
  unsigned status = 0;    // kRefused: the status it answered
  // A success answer handed on in pieces (Request::on_body) broke off after
  // its head: its body was under way, even if none of it had come.
  bool in_body = false;

  const std::string& message() const { return text; }
  Error to_error() const { return Error(text); }
};

template <class T>
using Answer = std::expected<T, Failure>;

// The standard reason phrase of a status, empty for a status without one.
std::string_view reason_phrase(unsigned status);

// "16 MiB" or "1000 bytes".
std::string size_text(std::size_t bytes);

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout = kRequestTimeout;  // for the whole exchange
  std::size_t body_limit = kBodyLimit;
  // PEM certificates trusted besides the system's roots: the authority of a
  // test's own server. Verification itself is never switched off.
  std::string extra_roots_pem;
};

class WebSocket;

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer whatever its status, or why none came: an unusable address,
  // plain http to another computer, no connection, a failed TLS handshake, a
  // broken or oversized answer, too many redirects, or the time limit, which
  // covers connecting, sending, every redirect and the whole answer.
  runtime::Task<Answer<Response>> send(Request request) const;

  // Connections opened so far, for tests and benchmarks of the pool.
  std::size_t connections_opened() const;

  struct Pool;
  struct Tls;

 private:
  friend class WebSocket;
  ClientOptions options_;
  std::unique_ptr<Tls> tls_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace quor::platform::http
