// Signing in to an instance and requests in the account's name, against the
// fake instance with a real application state.
#include "src/standard/sign_in.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/hex.h"
#include "core/public_key.h"
#include "core/standard.h"
#include "formats/json/value.h"
#include "formats/standard.h"
#include "platform/http/client.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/error.h"
#include "src/p2p/state/state.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"
#include "tests/support/standard/fake_instance.h"
#include "tests/support/state/app_state.h"

namespace quor::standard::client {
namespace {

namespace cs = core::standard;
using quor::testing::standard::FakeInstance;
using quor::testing::standard::Logged;
using Servers = std::vector<cs::Server>;

// Signs a real application state in to a fake instance and reads three things afterwards: the
// outcome, the session stored in the registry and the requests the fake logged. Several tests
// replace fake to begin with fresh counters and no sessions at the instance.
class StandardSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    // Replaces the state's client with one whose time limit is 5000 ms, well above the 300 ms
    // delay used below, so a slow answer there is still an answer.
    state->standard().use_http(std::make_unique<platform::http::Client>(
        platform::http::ClientOptions{.user_agent = "Quor/0.0.72", .timeout = std::chrono::milliseconds(5000)}));
    fake = FakeInstance::start(runtime.executor());
    account = state->account_id();
  }

  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  Outcome<std::string> sign_in_to(const FakeInstance& instance, std::optional<std::string> code = std::nullopt) {
    return run(sign_in(*state, instance.url(), std::move(code)));
  }
  // The plainest request in the account's name. It signs in first if no session is stored.
  Outcome<Servers> list_servers() {
    return run(send_signed_in<Servers>(*state, {.method = "GET", .instance = fake->url(), .path = "/v1/servers"}));
  }
  // A session belongs to an address and an account together. This looks up the one for the current
  // fake, so its result changes when fake is replaced.
  std::optional<std::string> stored() const { return state->standard().registry().session(fake->url(), account); }
  // Compares the whole target, query included, and keeps the order of arrival, so index 0 is the
  // first attempt.
  std::vector<Logged> logged(std::string_view target) const {
    std::vector<Logged> out;
    for (const auto& l : fake->requests()) {
      if (l.target == target) out.push_back(l);
    }
    return out;
  }

  platform::runtime::Runtime runtime{{.worker_threads = 4}};
  quor::testing::TempDir dir;
  std::shared_ptr<p2p::state::AppState> state;
  std::unique_ptr<FakeInstance> fake;
  std::string account;
};

TEST_F(StandardSignInTest, SignsInOnceWithACertificateAndASignatureOverTheAddressUsed) {
  auto token = sign_in_to(*fake);
  ASSERT_TRUE(token);
  EXPECT_EQ(stored(), *token);
  EXPECT_EQ(fake->sessions_issued(), 1u);
  const auto log = fake->requests();
  // One sign-in is exactly three requests: description, challenge, session. None carries a token,
  // since there is none yet.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/v1/instance");
  EXPECT_EQ(log[1].target, "/v1/auth/challenge");
  EXPECT_EQ(log[2].target, "/v1/auth/session");
  for (const auto& l : log) EXPECT_FALSE(l.authorization) << l.target;

  auto body = formats::json::read<formats::json::Value>(log[2].body);
  ASSERT_TRUE(body);
  const std::string text = log[2].body;
  // The two absent values differ: a missing sign-up code is left out altogether, while a missing
  // full name is written as null.
  EXPECT_EQ(text.find("signupCode"), std::string::npos);
  EXPECT_NE(text.find(R"("profile":{"username":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fullName":null)"), std::string::npos) << text;

  // The signature holds for exactly this address and nonce.
  auto sign_in = formats::json::read<cs::SignIn>(text);
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(sign_in->cert, state->device_cert());
  const auto key = core::parse_public_key(state->device_id());
  const auto signature = core::hex_decode_array<64>(sign_in->signature);
  ASSERT_TRUE(key && signature);
  const std::string address = fake->url();
  // The signed bytes are rebuilt from the address this side used and the nonce in the request,
  // then checked with the device's public key.
  EXPECT_TRUE(core::crypto::verify(*key, cs::sign_in_bytes(as_bytes(address), as_bytes(sign_in->nonce)), *signature));
  std::string flipped = address;
  // Changes the lowest bit of the last character, so a port ending in 4 now ends in 5. The
  // signature must not hold for that neighbouring address, which shows that the address is part of
  // what is signed.
  flipped.back() ^= 1;
  EXPECT_FALSE(core::crypto::verify(*key, cs::sign_in_bytes(as_bytes(flipped), as_bytes(sign_in->nonce)), *signature));

  // Stored: no request at all the next time.
  auto again = sign_in_to(*fake);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *token);
  EXPECT_EQ(fake->requests().size(), 3u);
}

TEST_F(StandardSignInTest, ASignupCodeIsSent) {
  ASSERT_TRUE(sign_in_to(*fake, "AbC_12"));
  // at(0) throws if no session request was logged, where plain indexing would be undefined.
  EXPECT_NE(logged("/v1/auth/session").at(0).body.find(R"("signupCode":"AbC_12")"), std::string::npos);
}

// The address an instance gives for itself is compared with the one used, as text. Slashes at the
// end are ignored, but "HTTP" for "http" already counts as another address, and so does another
// host with the same port.
TEST_F(StandardSignInTest, AnInstanceCallingItselfByAnotherAddressIsRefusedBeforeAnyChallenge) {
  struct Case {
    std::function<std::string(const std::string&)> public_url;  // from the address used
    bool accepted;
  };
  const Case cases[] = {
      {[](const std::string& u) { return u + "/"; }, true},
      {[](const std::string& u) { return u + "//"; }, true},
      {[](const std::string& u) { return "HTTP" + u.substr(4); }, false},
      {[](const std::string& u) { return "http://127.0.0.2" + u.substr(u.rfind(':')); }, false},
  };
  for (const Case& c : cases) {
    fake = FakeInstance::start(runtime.executor());
    const std::string public_url = c.public_url(fake->url());
    fake->set_public_url(public_url);
    auto got = sign_in_to(*fake);
    EXPECT_EQ(got.has_value(), c.accepted) << public_url;
    if (c.accepted) continue;
    // The instance itself refused nothing: this 409 is made on this side after reading its
    // description. The challenge count of zero shows that the sign-in stopped there.
    EXPECT_EQ(got.error(), Failure(Failure::Refused{409, "that instance calls itself " + public_url +
                                                             "; use that address"}));
    EXPECT_EQ(fake->count("POST", "/v1/auth/challenge"), 0u);
    EXPECT_FALSE(stored());
    EXPECT_EQ(error::AppError::from(got.error()).display(), "that instance calls itself " + public_url +
                                                                "; use that address");
  }
}

// Both tasks begin without a stored session. The later one must wait and then take the session the
// first has stored, so both get the same token from one challenge.
TEST_F(StandardSignInTest, TwoFirstUsesMakeOneSignIn) {
  auto a = runtime.spawn(sign_in(*state, fake->url(), std::nullopt));
  auto b = runtime.spawn(sign_in(*state, fake->url(), std::nullopt));
  auto got_a = run(a.join());
  auto got_b = run(b.join());
  // Two layers are checked: whether the task was joined, and whether the sign-in in it succeeded.
  // Hence the double dereference for the token below.
  ASSERT_TRUE(got_a && *got_a && got_b && *got_b);
  EXPECT_EQ(**got_a, **got_b);
  EXPECT_EQ(fake->count("POST", "/v1/auth/challenge"), 1u);
  EXPECT_EQ(fake->count("POST", "/v1/auth/session"), 1u);
}

TEST_F(StandardSignInTest, ASignInWaitsForOneToAnotherInstance) {
  auto slow = FakeInstance::start(runtime.executor());
  // The fault replaces the whole answer, so it has to be a valid description naming its own
  // address; otherwise the first sign-in would fail instead of being slow.
  const cs::Instance described{.public_url = slow->url(), .signups = cs::Signups::open, .version = "0"};
  slow->fault("/v1/instance", {.body = formats::json::write(described), .delay = std::chrono::milliseconds(300)});
  auto a = runtime.spawn(sign_in(*state, slow->url(), std::nullopt));
  // Lets the first sign-in get going. 50 ms is well inside its 300 ms delay, so it is still under
  // way when the second starts.
  run(platform::runtime::sleep(std::chrono::milliseconds(50)));
  auto b = runtime.spawn(sign_in(*state, fake->url(), std::nullopt));
  ASSERT_TRUE(run(a.join()).value());
  ASSERT_TRUE(run(b.join()).value());
  const auto a_done = slow->requests().back().at;
  const auto b_first = fake->requests().front().at;
  // Sign-ins take turns even across instances: the first request to the fast one comes no earlier
  // than the last request to the slow one.
  EXPECT_GE(b_first, a_done);
}

TEST_F(StandardSignInTest, ASessionForAnotherAccountIsNeitherStoredNorUsed) {
  fake->answer_account("someone-else");
  auto got = sign_in_to(*fake);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            Failure(Failure::Unreachable{fake->url(), "an answer it did not expect: it signed in another account"}));
  EXPECT_FALSE(stored());
  // The token is not filed under the account it was issued for either.
  EXPECT_FALSE(state->standard().registry().session(fake->url(), "someone-else"));
}

TEST_F(StandardSignInTest, AFailedSignInStoresNothingAndTheNextStartsAgain) {
  // The fault is spent on one request, so the second sign-in passes without clearing it. That one
  // asks for the description again, which makes two GETs: nothing is carried over from the failed
  // attempt.
  fake->fault("/v1/auth/challenge", {.status = 502, .body = "<html>down</html>"});
  auto got = sign_in_to(*fake);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Failure(Failure::Unreachable{fake->url(), "it answered 502 Bad Gateway"}));
  EXPECT_FALSE(stored());
  ASSERT_TRUE(sign_in_to(*fake));
  EXPECT_EQ(fake->count("GET", "/v1/instance"), 2u);
}

// Requests in the account's name, each case from a stored session.
TEST_F(StandardSignInTest, SignedInRequestsRetryOnceAfterA401Refusal) {
  struct Case {
    std::string what;
    std::function<void(FakeInstance&)> arrange;
    std::string outcome;  // "ok", or the failure's interface text
    // gets counts the attempts at the request itself, new_sign_ins the sign-ins after the one that
    // prepared the case.
    std::size_t gets, new_sign_ins;
  };
  // Only a 401 that carries a refusal leads to a new sign-in and one more attempt. A bare 401 is
  // treated as an answer that did not come from the instance proper, and 403 or 404 would not
  // change with a new session. The "*" stands for the port, which differs from run to run.
  const Case cases[] = {
      {"accepted", [](FakeInstance&) {}, "ok", 1, 0},
      {"refused once", [](FakeInstance& f) { f.refuse_sessions(1); }, "ok", 2, 1},
      {"refused twice", [](FakeInstance& f) { f.refuse_sessions(2); },
       "permission denied: that session has ended; sign in again", 2, 1},
      {"401 without a refusal", [](FakeInstance& f) { f.fault("/v1/servers", {.status = 401}); },
       "127.0.0.1:* could not be reached (it answered 401 Unauthorized)", 1, 0},
      {"403", [](FakeInstance& f) { f.fault("/v1/servers", {.status = 403, .body = R"({"error":"not yours"})"}); },
       "permission denied: not yours", 1, 0},
      {"404", [](FakeInstance& f) { f.fault("/v1/servers", {.status = 404, .body = R"({"error":"gone"})"}); },
       "not found: gone", 1, 0},
  };
  for (const Case& c : cases) {
    fake = FakeInstance::start(runtime.executor());
    ASSERT_TRUE(sign_in_to(*fake));
    const auto before = stored();
    // Arranged after signing in, so that the refusals and faults meet the request and not the
    // preparation.
    c.arrange(*fake);
    auto got = list_servers();
    if (c.outcome == "ok") {
      // The text after << is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(got) << c.what << ": " << error::AppError::from(got.error()).display();
    } else {
      ASSERT_FALSE(got) << c.what;
      std::string shown = error::AppError::from(got.error()).display();
      if (const auto port = shown.find(':'); c.outcome.find('*') != std::string::npos && port != std::string::npos) {
        shown.replace(port + 1, shown.find(' ') - port - 1, "*");
      }
      EXPECT_EQ(shown, c.outcome) << c.what;
    }
    EXPECT_EQ(fake->count("GET", "/v1/servers"), c.gets) << c.what;
    EXPECT_EQ(fake->sessions_issued(), 1 + c.new_sign_ins) << c.what;
    // The stored session changes exactly when a new sign-in took place. Even after two refusals
    // the newer one stays stored.
    EXPECT_EQ(stored() != before, c.new_sign_ins > 0) << c.what;
    EXPECT_TRUE(stored()) << c.what;
    // Every attempt carried the session stored at its time.
    for (const auto& l : logged("/v1/servers")) EXPECT_TRUE(l.authorization && l.authorization->starts_with("Bearer "));
  }
}

TEST_F(StandardSignInTest, TheSameBodyGoesInBothAttempts) {
  ASSERT_TRUE(sign_in_to(*fake));
  // Both attempts are refused so that both are logged under the same target and can be compared.
  fake->refuse_sessions(2);
  auto got = run(send_signed_in<Nothing>(
      *state, {.method = "POST", .instance = fake->url(), .path = "/v1/x", .body = R"({"name":"a"})"}));
  ASSERT_FALSE(got);
  const auto posts = logged("/v1/x");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"name":"a"})");
  EXPECT_EQ(posts[1].body, R"({"name":"a"})");
  // The second attempt must carry the new token; the same header twice would mean that the retry
  // used the refused one.
  EXPECT_NE(posts[0].authorization, posts[1].authorization);
}

// No session is stored, so the request has to sign in first. Its caller gets the sign-in's own
// failure, and the request is never sent.
TEST_F(StandardSignInTest, AFailingSignInSendsNoRequest) {
  fake->fault("/v1/instance", {.status = 500, .body = R"({"error":"down for repairs"})"});
  auto got = list_servers();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), Failure(Failure::Refused{500, "down for repairs"}));
  EXPECT_EQ(fake->count("GET", "/v1/servers"), 0u);
}

TEST_F(StandardSignInTest, ConcurrentRequestsRefusedWithOneTokenSignInOnceAndKeepTheNewSession) {
  ASSERT_TRUE(sign_in_to(*fake));
  // The instance forgets the session while this side still has it stored, so the requests below
  // start out with a token that will be refused.
  fake->expire_sessions();
  std::vector<platform::runtime::JoinHandle<Outcome<Servers>>> running;
  // Four requests run at once on four worker threads, and any of them may learn of the refusal
  // first.
  for (int i = 0; i < 4; ++i) {
    running.push_back(runtime.spawn(
        send_signed_in<Servers>(*state, {.method = "GET", .instance = fake->url(), .path = "/v1/servers"})));
  }
  for (auto& r : running) {
    auto got = run(r.join());
    ASSERT_TRUE(got && *got) << (got && !*got ? error::AppError::from(got->error()).display() : "aborted");
  }
  // One from the start and one for all four. A request refused with the old token must notice that
  // a newer session is already stored and use it, not sign in again.
  EXPECT_EQ(fake->sessions_issued(), 2u);
  const auto last = fake->requests().back();
  // The token last used is the one still stored, so no late refusal of the old token has removed
  // or replaced the new session.
  EXPECT_EQ(last.authorization, "Bearer " + stored().value());
}

}  // namespace
}  // namespace quor::standard::client
