// One request to an instance: what is sent, and every kind of answer read
// into the record asked for or into the failure that says why not.
#include "src/standard/send.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "tests/support/http/server.h"
#include "tests/support/tls/self_signed.h"

namespace quor::standard::client {
namespace {

namespace support = quor::testing::http;
namespace cs = core::standard;

// An outcome as one text, so a table can say what each answer gives.
template <class T>
std::string shown(const Outcome<T>& outcome) {
  if (outcome) return "ok " + formats::json::write(*outcome);
  if (const auto* refused = outcome.error().refused()) {
    return "refused " + std::to_string(refused->status) + " " + refused->message;
  }
  // With refused() ruled out, the error is read as Unreachable; std::get throws
  // std::bad_variant_access if it is anything else, so a new kind of failure stops the test
  // instead of being shown wrongly.
  return "unreachable " + std::get<Failure::Unreachable>(outcome.error().value()).reason;
}

// Holds one client, one log of received requests and the runtime that both sides run on. The
// handler made in serve captures this, so the members it touches must outlive it: runtime is
// declared last and therefore destroyed first, before received and mutex.
class StandardSendTest : public ::testing::Test {
 protected:
  // Starts a server that gives the same answer to each request, however many come, and logs the
  // request first. With a TLS identity it is passed on to the server; without one the tests reach
  // it by plain http.
  std::unique_ptr<support::Server> serve(support::Answer answer, std::optional<support::TlsIdentity> tls = {}) {
    return support::Server::start(
        runtime.executor(),
        [this, answer](const support::Request& r) {
          // Requests are handled on the runtime's executor, which has two worker threads, so the
          // log is locked while it grows.
          std::lock_guard lock(mutex);
          received.push_back(r);
          return answer;
        },
        std::move(tls));
  }

  // Takes the call by value because the instance is filled in here and the call is then moved into
  // send. A table can so pass one const Call several times. T decides how the answer is read.
  template <class T>
  std::string send_to(const std::string& instance, Call call, std::optional<std::string> token = std::nullopt) {
    call.instance = instance;
    return shown(runtime.block_on(send<T>(*http, std::move(call), std::move(token))));
  }

  // Kept as a member so that a test can change one option and build the client again from it. It
  // has to stay above http, whose initializer reads it.
  platform::http::ClientOptions options{.user_agent = "Quor/0.0.72", .timeout = std::chrono::milliseconds(2000)};
  std::unique_ptr<platform::http::Client> http = std::make_unique<platform::http::Client>(options);
  std::mutex mutex;
  std::vector<support::Request> received;
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
};

support::Answer json(unsigned status, std::string body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST_F(StandardSendTest, EveryAnswerGivesItsRecordOrItsFailure) {
  // The members stand in the order the JSON writer gives them, because the record is written back
  // and compared with this text.
  const std::string server_json =
      R"({"id":"std-0123456789abcdef0123456789abcdef","name":"Home","owner":"acc","createdAt":5})";
  struct Case {
    std::string what;
    support::Answer answer;
    // Each is the beginning of the expected text, except that an "ok" in server is the whole of
    // it.
    std::string nothing, servers, server;  // the outcome read as each result type
  };
  // Only the fixed start; what follows the colon is left open, so the cases do not depend on the
  // wording of the detail.
  const std::string unexpected = "unreachable an answer it did not expect: ";
  // Three rules show here. Success needs one JSON value of the type asked for, so an empty 204
  // fails even for Nothing, while white space around null is fine. A status that is no success
  // counts as refused when the body has a string "error", even an empty one or one on a 302.
  // Otherwise the status line is all that is told. The unknown member is added by cutting the
  // final "}" and appending ,"x":[1]} to the record.
  const Case cases[] = {
      {"null", json(200, " null\n"), "ok null", unexpected, unexpected},
      {"204 without a body", {.status = 204}, unexpected, unexpected, unexpected},
      {"an empty list", json(200, "[]"), unexpected, "ok []", unexpected},
      {"a record with members it does not know", json(200, server_json.substr(0, server_json.size() - 1) + R"(,"x":[1]})"),
       unexpected, unexpected, "ok " + server_json},
      {"anything after the value", json(200, "null null"), unexpected, unexpected, unexpected},
      {"a refusal", json(404, R"({"error":"no such server","code":7})"), "refused 404 no such server",
       "refused 404 no such server", "refused 404 no such server"},
      {"an empty refusal", json(409, R"({"error":""})"), "refused 409 ", "refused 409 ", "refused 409 "},
      {"a page of HTML", {.status = 404, .body = "<html>gone</html>"}, "unreachable it answered 404 Not Found",
       "unreachable it answered 404 Not Found", "unreachable it answered 404 Not Found"},
      {"401 without a refusal", {.status = 401}, "unreachable it answered 401 Unauthorized",
       "unreachable it answered 401 Unauthorized", "unreachable it answered 401 Unauthorized"},
      {"a number as error", json(500, R"({"error":5})"), "unreachable it answered 500 Internal Server Error",
       "unreachable it answered 500 Internal Server Error", "unreachable it answered 500 Internal Server Error"},
      {"a status without a phrase", json(452, "{}"), "unreachable it answered 452 <unknown status code>",
       "unreachable it answered 452 <unknown status code>", "unreachable it answered 452 <unknown status code>"},
      {"a redirect it does not follow", json(302, R"({"error":"moved"})"), "refused 302 moved", "refused 302 moved",
       "refused 302 moved"},
  };
  for (const Case& c : cases) {
    auto server = serve(c.answer);
    const Call call{.method = "GET", .path = "/v1/x"};
    std::string got = send_to<Nothing>(server->url(), call);
    EXPECT_TRUE(got.starts_with(c.nothing)) << c.what << ": " << got;
    got = send_to<std::vector<cs::Server>>(server->url(), call);
    EXPECT_TRUE(got.starts_with(c.servers)) << c.what << ": " << got;
    got = send_to<cs::Server>(server->url(), call);
    // A record that was read is compared whole, which also shows that the unknown member "x" is
    // left out of it.
    if (c.server.starts_with("ok")) {
      EXPECT_EQ(got, c.server) << c.what;
    } else {
      EXPECT_TRUE(got.starts_with(c.server)) << c.what << ": " << got;
    }
  }
}

// The first call has a query and an escaped slash but no token or body, the second has both token
// and body. "a%2Fb" must arrive as written: decoded, it would be two path segments, and escaped
// again it would be "a%252Fb".
TEST_F(StandardSendTest, TheUrlIsTheInstanceAndThePathWithOnlyTheHeadersAsked) {
  auto server = serve(json(200, "null"));
  ASSERT_EQ(send_to<Nothing>(server->url(), {.method = "GET", .path = "/v1/servers/a%2Fb?since=4"}), "ok null");
  ASSERT_EQ(send_to<Nothing>(server->url(), {.method = "POST", .path = "/v1/x", .body = R"({"a":[1,2]})"}, "tok"),
            "ok null");
  // Asserted, not expected, because the lines below index into the log.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/v1/servers/a%2Fb?since=4");
  EXPECT_FALSE(received[0].header("authorization"));
  EXPECT_FALSE(received[0].header("content-type"));
  EXPECT_EQ(received[0].body, "");
  EXPECT_EQ(received[0].header("user-agent"), "Quor/0.0.72");
  EXPECT_EQ(received[1].header("authorization"), "Bearer tok");
  EXPECT_EQ(received[1].header("content-type"), "application/json");
  EXPECT_EQ(received[1].body, R"({"a":[1,2]})");

  // A path without its "/" runs into the host's port, and the address breaks.
  EXPECT_TRUE(send_to<Nothing>(server->url(), {.method = "GET", .path = "v1/x"}).starts_with("unreachable "));
  // Still the two from above: the broken address never reached this server.
  EXPECT_EQ(received.size(), 2u);
}

// A line break inside a header value would end that header and begin another, here "X-Evil". The
// token is refused before anything is sent, which the empty log confirms.
TEST_F(StandardSendTest, ATokenThatIsNoHeaderValueSendsNothing) {
  auto server = serve(json(200, "null"));
  EXPECT_EQ(send_to<Nothing>(server->url(), {.method = "GET", .path = "/v1/x"}, "tok\r\nX-Evil: 1"),
            "unreachable the session token is not a header value");
  EXPECT_TRUE(received.empty());
}

TEST_F(StandardSendTest, NoAnswerIsDescribed) {
  // Port 0 lets the system pick a free port. Closing the acceptor after noting the number leaves
  // an address where nobody listens.
  boost::asio::ip::tcp::acceptor closed(runtime.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  EXPECT_EQ(send_to<Nothing>(nobody, {.method = "GET", .path = "/v1/x"}), "unreachable nothing answered");

  // The client is built anew so that the shorter limit applies. The slow answer below takes 600
  // ms, three times the limit, so it cannot finish in time.
  options.timeout = std::chrono::milliseconds(200);
  http = std::make_unique<platform::http::Client>(options);
  auto silent = serve({.hang = true});
  EXPECT_EQ(send_to<Nothing>(silent->url(), {.method = "GET", .path = "/v1/x"}),
            "unreachable it took too long to answer");
  // A body that keeps coming until the time is up counts the same.
  auto slow = serve({.body = "null", .delay = std::chrono::milliseconds(600)});
  EXPECT_EQ(send_to<Nothing>(slow->url(), {.method = "GET", .path = "/v1/x"}),
            "unreachable it took too long to answer");

  // The connection ends inside the body, and the outcome names the reading, not the unfinished
  // JSON "[1,2".
  auto cut = serve({.body = "[1,2", .cut = true});
  EXPECT_TRUE(send_to<Nothing>(cut->url(), {.method = "GET", .path = "/v1/x"}).starts_with("unreachable reading "));

  // Two brackets around kAnswerLimit spaces make a body two bytes over the limit. It is a valid
  // empty list, so its size is the only reason left to fail.
  auto huge = serve(json(200, "[" + std::string(kAnswerLimit, ' ') + "]"));
  EXPECT_EQ(send_to<std::vector<cs::Server>>(huge->url(), {.method = "GET", .path = "/v1/x"}),
            "unreachable its answer was larger than 16 MiB");
}

TEST_F(StandardSendTest, HttpsWithATrustedCertificateForItsNameOnly) {
  // A self-signed certificate is its own root, so adding it to the client's extra roots is enough
  // to have it accepted.
  const auto cert = quor::testing::make_self_signed("localhost");
  auto server = serve(json(200, "null"), support::TlsIdentity{cert.cert_pem, cert.key_pem});
  options.extra_roots_pem = cert.cert_pem;
  http = std::make_unique<platform::http::Client>(options);
  EXPECT_EQ(send_to<Nothing>(server->url("localhost"), {.method = "GET", .path = "/v1/x"}), "ok null");
  // Same server, same certificate, same client: only the name differs. The certificate was made
  // for "localhost", so the handshake must fail when the address says 127.0.0.1.
  const std::string other = send_to<Nothing>(server->url("127.0.0.1"), {.method = "GET", .path = "/v1/x"});
  EXPECT_TRUE(other.starts_with("unreachable the TLS handshake with 127.0.0.1 failed")) << other;
}

}  // namespace
}  // namespace quor::standard::client
