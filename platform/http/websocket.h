// A websocket client for the outside web services' live streams: ws:// (to
// this computer only) or wss:// with the same roots, host-name check and
// User-Agent as the HTTP client, extra headers on the upgrade, a cap on
// message size, control frames shown to the caller, and a way to stop it
// from anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/runtime/task.h"

namespace quor::platform::http {

// Messages larger than this end the stream rather than fill memory.
inline constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;

// A frame the other side sent: a message, or a control frame.
struct Frame {
  enum class Kind { kText, kBinary, kPing, kPong, kClose };
  Kind kind = Kind::kText;
  std::string data;              // a message's bytes, a ping's or pong's payload, a close's reason
  std::uint16_t close_code = 0;  // kClose: the code given, 1005 when none was
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Upgrade {
  std::string url;  // "ws://" or "wss://", host, optional port, path and query
  // Sent with the upgrade request, after Host and User-Agent.
  std::vector<Header> headers;
  std::size_t message_limit = kMessageLimit;
  // For connecting and the upgrade; a live stream has no limit of its own.
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Called, in order, for each ping, pong and close as it arrives (pings are
  // answered by themselves), while a next() is waiting.
  std::function<void(const Frame&)> on_control;
};

class WebSocket {
 public:
  // Connects and upgrades through `client`'s TLS settings and User-Agent. A
  // refused upgrade is a failure of kind kRefused carrying the status.
  static runtime::Task<Answer<std::unique_ptr<WebSocket>>> connect(const Client& client, Upgrade upgrade);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message, or the close that ended the stream (then nothing more
  // comes). One next() at a time; sends may run beside it, one at a time.
  runtime::Task<Answer<Frame>> next();
  runtime::Task<Answer<void>> send_text(std::string text);
  runtime::Task<Answer<void>> ping(std::string payload = {});
  // Sends a close and waits for the other side's.
  runtime::Task<Answer<void>> close(std::uint16_t code = 1000);
  // Ends whatever is waiting with a failure and drops the connection; from
  // any thread, at any time.
  void cancel();

  struct Impl;

 private:
  explicit WebSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quor::platform::http
