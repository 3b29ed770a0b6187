#include "platform/http/websocket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/runtime/runtime.h"
#include "platform/runtime/select.h"
#include "platform/runtime/timeout.h"
#include "tests/support/http/server.h"
#include "tests/support/tls/self_signed.h"

namespace quor::platform::http {
namespace {

namespace support = quor::testing::http;
using runtime::Task;

class WebSocketTest : public ::testing::Test {
 protected:
  // A server that takes every upgrade into `session` and keeps the requests.
  std::unique_ptr<support::Server> serve(support::WebSocketSession session,
                                         std::optional<support::TlsIdentity> tls = std::nullopt) {
    return support::Server::start(
        runtime.executor(),
        [this, session](const support::Request& r) {
          std::lock_guard lock(mutex);
          received.push_back(r);
          return support::Answer{.websocket = session};
        },
        std::move(tls));
  }
  static std::string ws_url(const support::Server& server, std::string_view host = "127.0.0.1") {
    std::string url = server.url(host);
    return url.replace(0, url.find("://"), url.starts_with("https") ? "wss" : "ws");
  }
  platform::http::Answer<std::unique_ptr<WebSocket>> connect(Upgrade upgrade) {
    return runtime.block_on(WebSocket::connect(*client, std::move(upgrade)));
  }

  ClientOptions options{.user_agent = "Quor/test"};
  std::unique_ptr<Client> client = std::make_unique<Client>(options);
  std::mutex mutex;
  std::vector<support::Request> received;
  runtime::Runtime runtime{{.worker_threads = 2}};
};

TEST_F(WebSocketTest, CarriesHeadersMessagesAndShowsPingsPongsAndTheClose) {
  std::vector<std::string> pinged;  // what the server saw, copied at its end
  auto server = serve([&pinged](support::WebSocketPeer& peer) -> Task<void> {
    co_await peer.send_text("hello");
    co_await peer.ping("are you there");
    auto echo = co_await peer.read();
    if (echo) co_await peer.send_text("echo " + *echo);
    // The client's ping has been answered by now: its pong went before the
    // message read above only if sent first; read once more to be sure.
    co_await peer.read();
    pinged = peer.pings();
    co_await peer.close(4001, "going away");
  });
  std::mutex seen_mutex;
  std::vector<Frame> controls;
  auto ws = connect({.url = ws_url(*server) + "/v1/stream?since=42",
                     .headers = {{"Authorization", "Bearer t0k"}},
                     .on_control = [&](const Frame& f) {
                       std::lock_guard lock(seen_mutex);
                       controls.push_back(f);
                     }});
  ASSERT_TRUE(ws) << ws.error().message();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/v1/stream?since=42");
    EXPECT_EQ(received[0].header("authorization"), "Bearer t0k");
    EXPECT_EQ(received[0].header("user-agent"), "Quor/test");
  }
  auto first = runtime.block_on((*ws)->next());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Frame{.kind = Frame::Kind::kText, .data = "hello"}));
  ASSERT_TRUE(runtime.block_on((*ws)->ping("me too")));
  ASSERT_TRUE(runtime.block_on((*ws)->send_text("hi")));
  auto echoed = runtime.block_on((*ws)->next());
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->data, "echo hi");
  ASSERT_TRUE(runtime.block_on((*ws)->send_text("done")));
  auto closed = runtime.block_on((*ws)->next());
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(*closed, (Frame{.kind = Frame::Kind::kClose, .data = "going away", .close_code = 4001}));
  EXPECT_EQ(pinged, std::vector<std::string>{"me too"});
  std::lock_guard lock(seen_mutex);
  ASSERT_GE(controls.size(), 2u);
  EXPECT_EQ(controls[0], (Frame{.kind = Frame::Kind::kPing, .data = "are you there"}));
  EXPECT_EQ(controls.back().kind, Frame::Kind::kClose);
}

TEST_F(WebSocketTest, ARefusedUpgradeCarriesItsStatus) {
  auto server = support::Server::start(runtime.executor(), [](const support::Request&) {
    return support::Answer{.status = 401, .body = R"({"error":"sign in first"})"};
  });
  auto ws = connect({.url = ws_url(*server) + "/v1/stream"});
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().kind, Failure::Kind::kRefused);
  EXPECT_EQ(ws.error().status, 401u);
}

TEST_F(WebSocketTest, AddressesOutsideThisComputerNeedTls) {
  struct Row {
    std::string url;
    std::string error;
  };
  for (const Row& row : {Row{"ws://example.org/v1/stream", "plain http only reaches this computer"},
                         Row{"http://127.0.0.1:1/v1/stream", "http://127.0.0.1:1/v1/stream is not a ws or wss address"}}) {
    auto ws = connect({.url = row.url});
    ASSERT_FALSE(ws) << row.url;
    EXPECT_EQ(ws.error().message(), row.error);
  }
}

TEST_F(WebSocketTest, AMessageOverTheLimitEndsTheStream) {
  auto server = serve([](support::WebSocketPeer& peer) -> Task<void> {
    co_await peer.send_text(std::string(1024, 'a'));
    co_await peer.send_text(std::string(1025, 'b'));
    co_await peer.read();
  });
  auto ws = connect({.url = ws_url(*server), .message_limit = 1024});
  ASSERT_TRUE(ws);
  auto fits = runtime.block_on((*ws)->next());
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->data.size(), 1024u);
  auto over = runtime.block_on((*ws)->next());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Failure::Kind::kTooLarge);
  EXPECT_EQ(over.error().limit, 1024u);
}

TEST_F(WebSocketTest, CancelEndsAWaitingReadFromAnotherThread) {
  auto server = serve([](support::WebSocketPeer& peer) -> Task<void> { co_await peer.read(); });
  auto ws = connect({.url = ws_url(*server)});
  ASSERT_TRUE(ws);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*ws)->cancel();
  });
  auto waited = runtime.block_on((*ws)->next());
  stopper.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "the stream from " + ws_url(*server) + " was stopped");
}

// Waits `after`, then drops the socket when `drop`; ends either way.
Task<void> stop_reading_after(WebSocket& socket, std::chrono::microseconds after, bool drop) {
  co_await runtime::sleep(after);
  if (drop) socket.cancel();
}

// The read's outcome, or nothing when the stop came first and ended it.
Task<std::optional<Answer<Frame>>> read_or_stop(WebSocket& socket, std::chrono::microseconds after, bool drop) {
  auto read = socket.next();
  auto watcher = stop_reading_after(socket, after, drop);
  auto first = co_await runtime::select(std::move(read), std::move(watcher));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

// The task waiting on a read may be stopped just as the read ends on the
// socket's strand, on another thread: by a deadline, or by a watcher that
// drops the socket first and then stops the reader (as a keep-alive does).
// Either way the stop and the read's end must not outlive each other's
// state. The server streams without pause, so over the rounds the stop
// lands before, during and after a message's arrival.
TEST_F(WebSocketTest, AStopRacingTheEndOfAReadOnAnotherThreadIsSafe) {
  auto server = serve([](support::WebSocketPeer& peer) -> Task<void> {
    for (;;) {
      const bool sent = co_await peer.send_text("tick");
      if (!sent) co_return;
    }
  });
  struct Stop {
    const char* name;
    bool drop_socket_first;
  };
  for (const Stop stop : {Stop{"a deadline", false}, Stop{"a watcher dropping the socket", true}}) {
    for (int round = 0; round < 300; ++round) {
      auto ws = connect({.url = ws_url(*server)});
      ASSERT_TRUE(ws) << stop.name << ": " << ws.error().message();
      const auto after = std::chrono::microseconds(round % 30 * 20);
      auto got = runtime.block_on(read_or_stop(**ws, after, stop.drop_socket_first));
      if (!got) continue;  // stopped while waiting
      const Answer<Frame>& read = *got;
      if (read) {
        EXPECT_EQ(*read, (Frame{.kind = Frame::Kind::kText, .data = "tick"})) << stop.name;
      } else {
        ASSERT_TRUE(stop.drop_socket_first) << read.error().message();
        EXPECT_EQ(read.error().message(), "the stream from " + ws_url(*server) + " was stopped");
      }
    }
  }
}

TEST_F(WebSocketTest, SecureStreamsCheckTheCertificateAgainstTheHost) {
  const auto cert = quor::testing::make_self_signed("localhost");
  auto server = serve([](support::WebSocketPeer& peer) -> Task<void> { co_await peer.send_text("secret"); },
                      support::TlsIdentity{cert.cert_pem, cert.key_pem});
  options.extra_roots_pem = cert.cert_pem;
  client = std::make_unique<Client>(options);
  auto ws = connect({.url = ws_url(*server, "localhost")});
  ASSERT_TRUE(ws) << ws.error().message();
  auto got = runtime.block_on((*ws)->next());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "secret");
  // The same certificate at an address it does not name.
  auto wrong = connect({.url = ws_url(*server, "127.0.0.1")});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("TLS handshake"), std::string::npos) << wrong.error().message();
}

}  // namespace
}  // namespace quor::platform::http
