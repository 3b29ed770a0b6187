/*
 * Runs the HTTP client against small servers in the same process and checks both what the caller
 * gets back and what reached the server. The base fixture's runtime carries the servers and the
 * client's coroutines; server handlers log requests into `received` under a mutex, while `send`
 * blocks the test until the answer or the failure is there. A test adjusts `options` first and
 * then builds its Client from them. Further fixtures add a redirecting handler and a self-signed
 * certificate for TLS. Many failures are compared by their full text, so rewording an error in the
 * client breaks tests here.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/runtime/runtime.h"
#include "tests/support/http/server.h"
#include "tests/support/state/temp_dir.h"
#include "tests/support/tls/self_signed.h"

namespace quor::platform::http {
namespace {

using testing::http::Server;
namespace support = quor::testing::http;

class HttpClientTest : public ::testing::Test {
 protected:
  // A server that answers every request with `answer` and keeps what it got.
  std::unique_ptr<Server> serve(support::Answer answer, std::optional<support::TlsIdentity> tls = std::nullopt) {
    // The handler holds `answer` by value because the parameter is gone once this function
    // returns, while requests arrive later. It also keeps `this`, so the server must not outlive
    // the fixture.
    return Server::start(
        runtime.executor(),
        [this, answer](const support::Request& r) {
          // Handlers may run on a worker thread of the runtime, away from the test body, and two
          // connections can be served at once.
          std::lock_guard lock(mutex);
          // Logged before the answer is returned, so a test that has received its answer will find
          // the request here.
          received.push_back(r);
          return answer;
        },
        std::move(tls));
  }

  std::expected<Response, Failure> send(const Client& client, Request request) {
    return runtime.block_on(client.send(std::move(request)));
  }

  // Change this before constructing a Client from it; a test that needs two configurations builds
  // two clients.
  ClientOptions options{.user_agent = "Quor/test"};
  std::mutex mutex;
  std::vector<support::Request> received;
  // Declared last and so destroyed first, while the mutex and the log that handlers use still
  // exist.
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
  // The server wrote "X-Answer": looking up a header ignores case.
  EXPECT_EQ(got->header("x-answer"), "yes");
  EXPECT_EQ(got->url, server->url() + "/v1/invites?x=1");

  ASSERT_EQ(received.size(), 1u);
  const auto& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/invites?x=1");
  EXPECT_EQ(r.body, R"({"a":1})");
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  // The two custom headers were given as b, then a. This exact list shows that the client keeps
  // the caller's order and spelling, puts Host and User-Agent in front and the length last.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "quor-b", "quor-a", "Content-Length"}));
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(r.header("user-agent"), "Quor/test");
  // The body {"a":1} is seven bytes long.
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
  // With no body, neither of the two headers that announce one may appear.
  EXPECT_FALSE(received[0].header("content-length"));
  EXPECT_FALSE(received[0].header("transfer-encoding"));
}

TEST_F(HttpClientTest, TheStatusLineCarriesTheStandardPhraseWhateverTheServerWrote) {
  struct Case {
    unsigned status;
    std::string reason;
    std::string line;
  };
  // The 500 comes with an empty reason and still gets its phrase, so the phrase depends on the
  // number alone. 299 has no standard phrase: the line is then just the number, without a trailing
  // space.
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
  // The limit is inclusive: a body of 1000 bytes passes below and one of 1001 is refused.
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
  // Pins the default of 4 MiB, which applies when the options set no limit.
  EXPECT_EQ(kBodyLimit, 4u * 1024 * 1024);
}

TEST_F(HttpClientTest, AServerThatNeverAnswersEndsInTheTimeLimit) {
  // Set for the whole client here; a single request can carry its own timeout too, as in
  // FailuresAreClassedSoCallersCanWordThem.
  options.timeout = std::chrono::milliseconds(50);
  auto server = serve({.hang = true});
  Client client(options);
  auto got = send(client, {.method = "GET", .url = server->url() + "/slow"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), server->url() + "/slow did not answer within 50 ms");
}

TEST_F(HttpClientTest, NoConnectionIsDescribed) {
  // Port 0 lets the system pick a free port. Closing the acceptor again leaves a port number on
  // which nothing listens, so connecting to it fails.
  boost::asio::ip::tcp::acceptor closed(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(closed.local_endpoint().port());
  closed.close();
  Client client(options);
  auto got = send(client, {.method = "GET", .url = "http://127.0.0.1:" + port + "/x"});
  ASSERT_FALSE(got);
  // Finding the text at position 0 means the message starts with it. What follows the colon is the
  // reason for the failure, which is not pinned.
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
  // The names that are not this computer would also be refused for using plain http, so these
  // messages show that the address is checked for form first. 99999 is above the highest port,
  // 65535, and "8x" is not wholly digits. The last row has a usable address, which leaves the
  // method as the reason.
  for (const Case& c : {
           // The address is put in front of the message, so an empty one leaves a leading space.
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

TEST_F(HttpClientTest, FailuresAreClassedSoCallersCanWordThem) {
  Client client(options);
  auto hanging = serve({.hang = true});
  // This limit belongs to the request; the client's own options are untouched.
  auto slow = send(client, {.method = "GET", .url = hanging->url() + "/", .timeout = std::chrono::milliseconds(50)});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, Failure::Kind::kTimedOut);

  boost::asio::ip::tcp::acceptor closed(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(closed.local_endpoint().port());
  closed.close();
  auto nobody = send(client, {.method = "GET", .url = "http://127.0.0.1:" + port + "/"});
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, Failure::Kind::kNoConnection);

  // One byte over the default limit. The same server is asked again below with a doubled limit,
  // where the body fits.
  auto big = serve({.body = std::string(kBodyLimit + 1, 'a')});
  auto too_large = send(client, {.method = "GET", .url = big->url() + "/"});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, Failure::Kind::kTooLarge);
  // The failure carries the limit that was exceeded, so a caller can name it in words of its own.
  EXPECT_EQ(too_large.error().limit, kBodyLimit);
  // A request may allow more than the client's own limit.
  auto allowed = send(client, {.method = "GET", .url = big->url() + "/", .body_limit = 2 * kBodyLimit});
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_EQ(allowed->body.size(), kBodyLimit + 1);
}

TEST_F(HttpClientTest, PlainHttpOnlyReachesThisComputer) {
  Client client(options);
  // An address in a private network counts as another computer too, and "localhost.example.org"
  // shows that beginning with "localhost" is not enough.
  for (const char* url : {"http://example.org/v1", "http://10.0.0.7:8080/v1", "http://[2001:db8::1]/v1",
                          "http://localhost.example.org/"}) {
    auto got = send(client, {.method = "GET", .url = url});
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().message(), "plain http only reaches this computer") << url;
  }
  auto server = serve({.body = "here"});
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto got = send(client, {.method = "GET", .url = server->url(host) + "/v1"});
    ASSERT_TRUE(got) << host << ": " << got.error().message();
    EXPECT_EQ(got->body, "here");
  }
}

TEST_F(HttpClientTest, RequestsInARowShareOneConnectionAndConcurrentOnesAtMostOneEach) {
  auto server = serve({.body = "ok"});
  Client client(options);
  // Each request ends before the next begins, so the connection is idle again and can be taken up
  // each time.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/x"}));
  EXPECT_EQ(client.connections_opened(), 1u);

  std::vector<runtime::JoinHandle<std::expected<Response, Failure>>> running;
  // The four are started before the first is joined, so they may overlap.
  for (int i = 0; i < 4; ++i) running.push_back(runtime.spawn(client.send({.method = "GET", .url = server->url() + "/y"})));
  for (auto& r : running) {
    auto got = runtime.block_on(r.join());
    // Two layers can fail: joining the task, and the request that ran inside it.
    ASSERT_TRUE(got && *got);
  }
  // Only an upper bound can be checked: how many connections are opened depends on how far the
  // requests overlap, and one that finishes early hands its connection on.
  EXPECT_LE(client.connections_opened(), 4u);
  const auto after_burst = client.connections_opened();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/z"}));
  // Four more requests in a row find an idle connection and open none.
  EXPECT_EQ(client.connections_opened(), after_burst);
  // 5 in a row, 4 at once and 4 more make 13: each request arrived exactly once.
  EXPECT_EQ(received.size(), 13u);
}

TEST_F(HttpClientTest, AConnectionTheServerClosedIsReplacedWithoutAFailure) {
  auto server = serve({.body = "ok"});
  Client client(options);
  ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/1"}));
  // The client still holds the connection from the first request as idle, and its next request
  // meets one that has been closed.
  server->drop_connections();
  // A POST is the delicate case, since delivering it twice could act twice. The log below must
  // therefore hold two requests, not three.
  auto got = send(client, {.method = "POST", .url = server->url() + "/2", .body = "{}"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(client.connections_opened(), 2u);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].body, "{}");
}

TEST(HttpClientLifetime, AClientMayOutliveTheRunTimeOfItsIdleConnections) {
  // Declared outside the loop so that it lives on after each pass has destroyed its runtime.
  Client client(ClientOptions{.user_agent = "Quor/test"});
  for (int i = 0; i < 2; ++i) {
    // At the end of a pass the server goes first and then the runtime, while the client may still
    // keep the idle connection made on it. The second pass must work on a fresh runtime in spite
    // of that.
    runtime::Runtime runtime{{.worker_threads = 1}};
    auto server = Server::start(runtime.executor(), [](const support::Request&) { return support::Answer{.body = "ok"}; });
    auto got = runtime.block_on(client.send({.method = "GET", .url = server->url() + "/"}));
    ASSERT_TRUE(got) << got.error().message();
  }
  // One connection for each runtime: nothing from the first pass was used in the second.
  EXPECT_EQ(client.connections_opened(), 2u);
}

// Answers by path: "/to/{n}" redirects n more times, "/see" sends a 303,
// "/keep" a 307, "/away" a 302 to `elsewhere`; anything else answers its
// method and body.
class RedirectTest : public HttpClientTest {
 protected:
  std::unique_ptr<Server> start(std::optional<support::TlsIdentity> tls = std::nullopt) {
    return Server::start(
        runtime.executor(),
        [this](const support::Request& r) -> support::Answer {
          std::lock_guard lock(mutex);
          received.push_back(r);
          if (r.target.starts_with("/to/")) {
            // "/to/2" leads to "/to/1", "/to/0" and then "/end": three redirects and four
            // requests.
            const int n = std::stoi(r.target.substr(4));
            return {.status = 302, .headers = {{"Location", n == 0 ? "/end" : "/to/" + std::to_string(n - 1)}}};
          }
          if (r.target == "/see") return {.status = 303, .headers = {{"Location", "/end"}}};
          // The location has no leading slash, so the client must resolve it against "/keep",
          // which gives "/end".
          if (r.target == "/keep") return {.status = 307, .headers = {{"Location", "end"}}};
          if (r.target == "/away") return {.status = 302, .headers = {{"Location", elsewhere}}};
          // Echoing the method and the body lets a test see what survived the redirects.
          return {.body = r.method + " " + r.body};
        },
        std::move(tls));
  }
  // Where "/away" points. Set it before requesting that path; the handler reads it for each such
  // request.
  std::string elsewhere;
};

TEST_F(RedirectTest, AtMostTenAreFollowedWithTheMethodAWebClientWouldUse) {
  auto server = start();
  Client client(options);
  // From "/to/9" down to "/to/0" and on to "/end" is exactly ten redirects, the most allowed. With
  // the first request that makes the eleven counted below.
  auto ten = send(client, {.method = "GET", .url = server->url() + "/to/9"});
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->body, "GET ");
  // The response keeps the address that was asked for, not the one the redirects ended at.
  EXPECT_EQ(ten->url, server->url() + "/to/9");
  EXPECT_EQ(received.size(), 11u);

  auto eleven = send(client, {.method = "GET", .url = server->url() + "/to/10"});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(), server->url() + "/to/10 redirected more than 10 times");

  struct Case {
    std::string method, path, answer;
  };
  // A 303 turns both POST and DELETE into a GET without body, and a 302 does so for POST. A 307
  // repeats the method and the body. The space after "GET" is the handler's separator before an
  // empty body.
  for (const Case& c : {Case{"POST", "/see", "GET "}, Case{"DELETE", "/see", "GET "},
                        Case{"POST", "/keep", "POST {\"a\":1}"}, Case{"PUT", "/keep", "PUT {\"a\":1}"},
                        Case{"POST", "/to/0", "GET "}}) {
    auto got = send(client, {.method = c.method, .url = server->url() + c.path, .body = R"({"a":1})"});
    ASSERT_TRUE(got) << c.method << c.path;
    EXPECT_EQ(got->body, c.answer) << c.method << c.path;
  }
}

TEST_F(RedirectTest, AuthorizationStaysWithinTheOriginAsked) {
  // Both servers run on the same host at the same time and differ in port, which is enough to make
  // them two origins. They share one log.
  auto other = start();
  auto server = start();
  elsewhere = other->url() + "/end";
  Client client(options);
  const std::vector<Header> auth{{"Authorization", "Bearer secret"}};
  ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/to/1", .headers = auth}));
  // "/to/1", "/to/0" and "/end", which stay on one server, so each carries the header.
  ASSERT_EQ(received.size(), 3u);
  for (const auto& r : received) EXPECT_EQ(r.header("authorization"), "Bearer secret") << r.target;

  // Emptied so that the next two entries are the redirecting server's request, then the other
  // server's.
  received.clear();
  ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/away", .headers = auth}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].header("authorization"), "Bearer secret");
  EXPECT_FALSE(received[1].header("authorization"));
}

TEST_F(RedirectTest, FromHttpsToPlainHttpIsNotFollowed) {
  const auto cert = testing::make_self_signed("localhost");
  auto plain = start();
  auto secure = start(support::TlsIdentity{cert.cert_pem, cert.key_pem});
  elsewhere = plain->url() + "/end";
  // Without this the handshake with the self-signed server would fail and the redirect would never
  // be seen.
  options.extra_roots_pem = cert.cert_pem;
  Client client(options);
  auto got = send(client, {.method = "GET", .url = secure->url("localhost") + "/away"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), secure->url("localhost") + "/away redirected from https to plain http");
  // The one entry is the https request: the plain server was not asked at all.
  EXPECT_EQ(received.size(), 1u);
}

class HttpsClientTest : public HttpClientTest {
 protected:
  testing::SelfSigned cert = testing::make_self_signed("localhost");
  // Built from `cert`, which therefore has to be declared before it.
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
  // The host name matches the certificate, so missing trust is what fails here.
  auto unknown = send(untrusting, {.method = "GET", .url = server->url("localhost") + "/v1"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("the TLS handshake with localhost failed"), std::string::npos)
      << unknown.error().message();

  // Trusted, but made out to "localhost" while the address dialled is 127.0.0.1.
  options.extra_roots_pem = cert.cert_pem;
  // A second client, because the first was built before the certificate was added to the options.
  Client trusting(options);
  auto other_host = send(trusting, {.method = "GET", .url = server->url("127.0.0.1") + "/v1"});
  ASSERT_FALSE(other_host);
  EXPECT_NE(other_host.error().message().find("the TLS handshake with 127.0.0.1 failed"), std::string::npos)
      << other_host.error().message();
  // Both handshakes failed before a request was sent, so the handler never ran.
  EXPECT_TRUE(received.empty());
}

TEST_F(HttpsClientTest, UnreadableTrustedCertificatesFailEveryTlsRequest) {
  auto server = serve({}, identity);
  // The markers are in order but the content between them cannot be decoded. Building the client
  // still succeeds; the error comes with the request.
  options.extra_roots_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  Client client(options);
  auto got = send(client, {.method = "GET", .url = server->url("localhost") + "/v1"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("the trusted certificates could not be read: ", 0), 0u)
      << got.error().message();
}

}  // namespace
}  // namespace quor::platform::http

namespace quor::platform::http {
namespace {

TEST_F(HttpClientTest, AFileIsUploadedAsItsExactBytes) {
  quor::testing::TempDir dir;
  const auto path = dir.path() / "upload.bin";
  std::string bytes;
  // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two, so
  // a block that was lost, doubled or swapped would show in the comparison.
  for (int i = 0; i < 10'000; ++i) bytes += static_cast<char>(i % 251);  // not a whole number of reads
  {
    // The inner scope closes the file, and so flushes it, before the client opens it. Binary mode
    // keeps bytes that equal a newline from being translated on platforms that do so.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  auto server = serve({.body = "null"});
  Client client(options);
  auto sent = send(client, {.method = "PUT", .url = server->url() + "/v1/files/x", .body_file = path});
  ASSERT_TRUE(sent) << sent.error().message();
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, bytes);
    // The length is announced up front although the body comes from a file.
    EXPECT_EQ(received[0].header("content-length"), "10000");
  }
  // A file that cannot be opened fails the request with its path in the message.
  auto missing = send(client, {.method = "PUT", .url = server->url() + "/x", .body_file = dir.path() / "none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not read " + (dir.path() / "none").string());
}

TEST_F(HttpClientTest, ASuccessBodyIsStreamedToTheSinkAndARefusalIsReadWhole) {
  const std::string big(200'000, 'z');
  auto server = serve({.body = big});
  Client client(options);
  std::string got;
  std::size_t largest = 0;
  // Called once for each piece as it arrives; an empty Status tells the client to go on, an error
  // to stop.
  auto sink = [&](std::string_view piece) -> Status {
    got.append(piece);
    largest = std::max(largest, piece.size());
    return {};
  };
  auto streamed = send(client, {.method = "GET", .url = server->url() + "/f", .on_body = sink});
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(got, big);
  // What went to the sink is not also collected in the response.
  EXPECT_TRUE(streamed->body.empty());
  // Pieces are at most 64 KiB, so these 200,000 bytes need at least four calls.
  EXPECT_LE(largest, 64u * 1024);

  // The connection is reused: the whole answer was read.
  got.clear();
  ASSERT_TRUE(send(client, {.method = "GET", .url = server->url() + "/f", .on_body = sink}));
  EXPECT_EQ(client.connections_opened(), 1u);

  auto refusing = serve({.status = 404, .body = R"({"error":"no such file"})"});
  got.clear();
  // The same sink is passed, but a 404 is not a success: its body goes into the response, where
  // the caller can read the reason, and the sink is left alone.
  auto refused = send(client, {.method = "GET", .url = refusing->url() + "/f", .on_body = sink});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404u);
  EXPECT_EQ(refused->body, R"({"error":"no such file"})");
  EXPECT_TRUE(got.empty());

  // An error from the sink ends the request and reaches the caller with its own text, although the
  // server answered with success.
  auto stop = [](std::string_view) -> Status { return std::unexpected(Error("what arrived was not the file")); };
  auto stopped = send(client, {.method = "GET", .url = server->url() + "/f", .on_body = stop});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "what arrived was not the file");
}

}  // namespace
}  // namespace quor::platform::http
