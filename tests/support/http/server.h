// A loopback HTTP/1.1 server for tests, plain or TLS, that answers through a
// function the test gives; the doubles of outside web services stand on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/runtime/task.h"

namespace quor::testing::http {

using platform::http::Header;

// A request as it arrived: headers in their order, the body's exact bytes.
struct Request {
  std::string method;
  std::string target;  // path and query
  std::vector<Header> headers;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const;
};

// The server's side of an accepted websocket, for a test's session.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  // The next text or binary message; none once the client closed or left.
  virtual platform::runtime::Task<std::optional<std::string>> read() = 0;
  // Each false once the connection is gone.
  virtual platform::runtime::Task<bool> send_text(std::string text) = 0;
  virtual platform::runtime::Task<bool> ping(std::string payload) = 0;
  virtual platform::runtime::Task<bool> close(std::uint16_t code, std::string reason) = 0;
  // The payloads of the pings the client sent so far.
  virtual std::vector<std::string> pings() const = 0;
};

// Runs on the accepted websocket; the connection closes when it returns.
using WebSocketSession = std::function<platform::runtime::Task<void>(WebSocketPeer&)>;

struct Answer {
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<Header> headers;
  std::string body;
  // Never answer: the connection stays open until the client gives up.
  bool hang = false;
  // Answer only after this long.
  std::chrono::milliseconds delay{0};
  // Promise more body than is sent, then close the connection.
  bool cut = false;
  // Set: take the websocket upgrade and run this session on it (headers,
  // status and body are then not used).
  WebSocketSession websocket;
};

using Handler = std::function<Answer(const Request&)>;

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class Server {
 public:
  // Listens on 127.0.0.1 and a free port; TLS when an identity is given.
  static std::unique_ptr<Server> start(platform::runtime::Executor executor, Handler handler,
                                       std::optional<TlsIdentity> tls = std::nullopt);
  // Stops listening and calls the handler no more.
  ~Server();

  std::uint16_t port() const;
  // Closes every open connection, as a server does with idle ones, and
  // keeps listening.
  void drop_connections();
  // "http://127.0.0.1:41234", or with https and the host given.
  std::string url(std::string_view host = "127.0.0.1") const;

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quor::testing::http
