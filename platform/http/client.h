// HTTP/1.1 over TCP and TLS for the outside web services (the Registry and
// Standard instances): one request per call, answered whole, under one time
// limit, with the system's certificate roots and a host-name check.
#pragma once

#include <chrono>
#include <cstddef>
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

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE"
  std::string url;     // "http://" or "https://", host, optional port, path
  // Sent in this order, after Host and User-Agent.
  std::vector<Header> headers;
  // None: no body and no Content-Length.
  std::optional<std::string> body;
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

// The standard reason phrase of a status, empty for a status without one.
std::string_view reason_phrase(unsigned status);

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout = kRequestTimeout;  // for the whole exchange
  std::size_t body_limit = kBodyLimit;
  // PEM certificates trusted besides the system's roots: the authority of a
  // test's own server. Verification itself is never switched off.
  std::string extra_roots_pem;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The answer whatever its status, or the description of why none came:
  // an unusable address, no connection, a failed TLS handshake, a broken or
  // oversized answer, or the time limit.
  runtime::Task<Result<Response>> send(Request request) const;

 private:
  struct Tls;
  ClientOptions options_;
  std::unique_ptr<Tls> tls_;
};

}  // namespace quor::platform::http
