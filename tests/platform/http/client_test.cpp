#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/runtime/runtime.h"
#include "tests/support/http/server.h"
#include "tests/support/tls/self_signed.h"

namespace quor::platform::http {
namespace {

using testing::http::Answer;
using testing::http::Server;
namespace support = quor::testing::http;

class HttpClientTest : public ::testing::Test {
 protected:
  // A server that answers every request with `answer` and keeps what it got.
  std::unique_ptr<Server> serve(Answer answer, std::optional<support::TlsIdentity> tls = std::nullopt) {
    return Server::start(
        runtime.executor(),
        [this, answer](const support::Request& r) {
          std::lock_guard lock(mutex);
          received.push_back(r);
          return answer;
        },
        std::move(tls));
  }

  Result<Response> send(const Client& client, Request request) {
    return runtime.block_on(client.send(std::move(request)));
  }

  ClientOptions options{.user_agent = "Quor/test"};
  std::mutex mutex;
  std::vector<support::Request> received;
  runtime::Runtime runtime{{.worker_threads = 2}};
};

TEST_F(HttpClientTest, SendsMethodPathHeadersAndBodyAndReadsTheWholeAnswer) {
  auto server = serve({.status = 201, .headers = {{"X-Answer", "yes"}}, .body = R"({"ok":true})"});
  Client client(options);
  auto got = send(client, {.method = "POST",
                           .url = server->url() + "/v1/invites?x=1",
                           .headers = {{"quor-b", "2"}, {"quor-a", "1"}},
                           .body = R"({"a":1})"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 201u);
  EXPECT_TRUE(got->success());
  EXPECT_EQ(got->body, R"({"ok":true})");
  EXPECT_EQ(got->header("x-answer"), "yes");
  EXPECT_EQ(got->url, server->url() + "/v1/invites?x=1");

  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/invites?x=1");
  EXPECT_EQ(r.body, R"({"a":1})");
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "quor-b", "quor-a", "Content-Length"}));
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(r.header("user-agent"), "Quor/test");
  EXPECT_EQ(r.header("content-length"), "7");
}

TEST_F(HttpClientTest, ARequestWithoutBodySendsNoLengthAndAnEmptyPathBecomesSlash) {
  auto server = serve({.status = 204});
  Client client(options);
  auto got = send(client, {.method = "DELETE", .url = server->url()});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 204u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/");
  EXPECT_FALSE(received[0].header("content-length"));
  EXPECT_FALSE(received[0].header("transfer-encoding"));
}

TEST_F(HttpClientTest, TheStatusLineCarriesTheStandardPhraseWhateverTheServerWrote) {
  struct Case {
    unsigned status;
    std::string reason;
    std::string line;
  };
  for (const Case& c : {Case{404, "Nope", "404 Not Found"}, Case{500, "", "500 Internal Server Error"},
                        Case{429, "Slow down", "429 Too Many Requests"}, Case{299, "Odd", "299"}}) {
    auto server = serve({.status = c.status, .reason = c.reason});
    Client client(options);
    auto got = send(client, {.method = "GET", .url = server->url() + "/x"});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status_line(), c.line);
  }
}

TEST_F(HttpClientTest, AnAnswerOverTheBodyLimitIsRefused) {
  options.body_limit = 1000;
  Client client(options);
  auto fits = serve({.body = std::string(1000, 'a')});
  auto at_limit = send(client, {.method = "GET", .url = fits->url() + "/a"});
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_EQ(at_limit->body.size(), 1000u);

  auto over = serve({.body = std::string(1001, 'a')});
  auto refused = send(client, {.method = "GET", .url = over->url() + "/a"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the answer from " + over->url() + "/a is larger than 1000 bytes");
  EXPECT_EQ(kBodyLimit, 4u * 1024 * 1024);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersEndsInTheTimeLimit) {
  options.timeout = std::chrono::milliseconds(50);
  auto server = serve({.hang = true});
  Client client(options);
  auto got = send(client, {.method = "GET", .url = server->url() + "/slow"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), server->url() + "/slow did not answer within 50 ms");
}

TEST_F(HttpClientTest, NoConnectionIsDescribed) {
  boost::asio::ip::tcp::acceptor closed(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(closed.local_endpoint().port());
  closed.close();
  Client client(options);
  auto got = send(client, {.method = "GET", .url = "http://127.0.0.1:" + port + "/x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("could not connect to 127.0.0.1:" + port + ": ", 0), 0u)
      << got.error().message();
}

TEST_F(HttpClientTest, UnusableAddressesAndMethodsAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string method;
    std::string url;
    std::string error;
  };
  Client client(options);
  for (const Case& c : {
           Case{"GET", "", " is not an http or https address"},
           Case{"GET", "ftp://example.org/", "ftp://example.org/ is not an http or https address"},
           Case{"GET", "http:///v1", "http:///v1 names no host"},
           Case{"GET", "http://host:99999/", "http://host:99999/ has an invalid port"},
           Case{"GET", "http://host:8x/", "http://host:8x/ has an invalid port"},
           Case{"GET", "http://[::1/", "http://[::1/ has a broken host"},
           Case{"GET", "http://me@host/", "http://me@host/ carries a user name, which is not supported"},
           Case{"FETCH", "http://127.0.0.1:1/", "FETCH is not an HTTP method"},
       }) {
    auto got = send(client, {.method = c.method, .url = c.url});
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

class HttpsClientTest : public HttpClientTest {
 protected:
  testing::SelfSigned cert = testing::make_self_signed("localhost");
  support::TlsIdentity identity{cert.cert_pem, cert.key_pem};
};

TEST_F(HttpsClientTest, ACertificateTrustedThroughTheOptionsServesItsHostName) {
  auto server = serve({.body = "secret"}, identity);
  options.extra_roots_pem = cert.cert_pem;
  Client client(options);
  auto got = send(client, {.method = "GET", .url = server->url("localhost") + "/v1"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "secret");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("user-agent"), "Quor/test");
}

TEST_F(HttpsClientTest, AnUntrustedCertificateOrAnotherHostIsRefused) {
  auto server = serve({.body = "secret"}, identity);
  Client untrusting(options);
  auto unknown = send(untrusting, {.method = "GET", .url = server->url("localhost") + "/v1"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("the TLS handshake with localhost failed"), std::string::npos)
      << unknown.error().message();

  // Trusted, but made out to "localhost" while the address dialled is 127.0.0.1.
  options.extra_roots_pem = cert.cert_pem;
  Client trusting(options);
  auto other_host = send(trusting, {.method = "GET", .url = server->url("127.0.0.1") + "/v1"});
  ASSERT_FALSE(other_host);
  EXPECT_NE(other_host.error().message().find("the TLS handshake with 127.0.0.1 failed"), std::string::npos)
      << other_host.error().message();
  EXPECT_TRUE(received.empty());
}

TEST_F(HttpsClientTest, UnreadableTrustedCertificatesFailEveryTlsRequest) {
  auto server = serve({}, identity);
  options.extra_roots_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  Client client(options);
  auto got = send(client, {.method = "GET", .url = server->url("localhost") + "/v1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("the trusted certificates could not be read: ", 0), 0u)
      << got.error().message();
}

}  // namespace
}  // namespace quor::platform::http
