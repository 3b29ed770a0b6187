/*
 * Runs the registry client against a registry on this machine that records the requests it gets,
 * keeps what is posted and can be told to fail. The fixture puts that registry's address in an
 * environment variable and then builds the app state whose client talks to it, in that order.
 * Tests run a client task to its end, then compare its result or the user's error text with what
 * the registry recorded. For short invites, a code yields both a lookup, which the registry sees,
 * and a key, which seals the invite before it is sent. Tests of other addresses set the variable
 * again and build a second state.
 */
#include "src/registry_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "core/crypto.h"
#include "core/hex.h"
#include "core/public_key.h"
#include "core/registry.h"
#include "core/schema.h"
#include "formats/registry.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/state/state.h"
#include "src/short_invites.h"
#include "src/standard/standard.h"
#include "tests/support/registry/local_registry.h"
#include "tests/support/state/app_state.h"
#include "tests/support/tls/self_signed.h"

namespace quor::registry {
namespace {

using core::registry::ShortCode;
using quor::testing::LocalRegistry;

// The plain invite. Sharing must keep it out of what is posted, and resolving a code or a name
// must give it back unchanged.
constexpr char kInvite[] = "quor-join:an-invite-ticket";
// The same text answers a code that is unknown, expired or used up, so the user is not told which
// of these it was. The escape is a long dash in the text shown.
constexpr char kGone[] = "that invite has expired or been used up \u2014 ask for a new one";

// Gives each test its own registry, state and directory, and short ways to run the client's tasks
// from ordinary test code.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry's clock is the real one plus `skew`. Raising `skew` ages what the registry
    // keeps while the client's own clock stays put, so an expiry can be tested without waiting.
    registry = LocalRegistry::start(runtime.executor(), {.now = [this] { return core::schema::now_millis() + skew.load(); }});
    // Trailing slashes are dropped from the address.
    ::setenv(kRegistryVariable, (registry->url() + "//").c_str(), 1);
    // Made after the variable is set, so that the state's client finds this test's registry.
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
  }
  // The environment belongs to the whole process. Left set, the variable would point later tests
  // at a registry that has stopped.
  void TearDown() override { ::unsetenv(kRegistryVariable); }

  // Blocks the test's thread until the task has finished and hands back its result, so a test can
  // check the registry's record straight afterwards.
  template <class T>
  T run(platform::runtime::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  // Leaving both arguments out means the default life of a week and no limit on uses.
  Result<SharedShortInvite> share(std::optional<std::uint64_t> expires_at = std::nullopt,
                                  std::optional<std::uint32_t> uses = std::nullopt) {
    return run(share_short_invite(*state, kInvite, expires_at, uses));
  }
  // Gives the error's text, or a marked text if the invite opened after all. A comparison then
  // fails with the invite on show, and error() is not called on a success.
  std::string error_of_open(const std::string& code) {
    auto opened = run(resolve(*state, code));
    return opened ? "(opened " + *opened + ")" : opened.error().message();
  }
  // Points this device at another address for the rest of the test.
  void use_http(platform::http::ClientOptions options) {
    state->standard().use_http(std::make_unique<platform::http::Client>(std::move(options)));
  }

  // Members are destroyed in reverse order, so the state and the registry go before the runtime
  // they run on. `skew` likewise stands before the registry, whose clock reads it.
  platform::runtime::Runtime runtime{{.worker_threads = 2}};
  quor::testing::TempDir dir;
  // Atomic because the test's thread changes it while the registry, running on the runtime, may be
  // reading it.
  std::atomic<std::uint64_t> skew{0};
  std::unique_ptr<LocalRegistry> registry;
  std::shared_ptr<p2p::state::AppState> state;
};

// An empty value is an address of its own and does not bring back the default. A value of slashes
// alone is cut down to that same empty address, and bytes that are not valid UTF-8 count as unset.
TEST(RegistryAddress, ComesFromTheEnvironmentWithoutTrailingSlashes) {
  struct Case {
    const char* value;  // null: unset
    std::string url;
  };
  // Slashes go from the end alone, however many there are: the ones after the scheme and inside a
  // path stay, as in the base address of the third case.
  for (const Case& c : {Case{nullptr, "https://registry.quor.app"}, Case{"http://127.0.0.1:9///", "http://127.0.0.1:9"},
                        Case{"https://r.example/base/", "https://r.example/base"}, Case{"", ""}, Case{"///", ""},
                        Case{"\xff\xfe", "https://registry.quor.app"}}) {
    // setenv needs a string, so the null case has to remove the variable instead.
    if (c.value) {
      ::setenv(kRegistryVariable, c.value, 1);
    } else {
      ::unsetenv(kRegistryVariable);
    }
    // The address is read at the call, so every pass sees the value set just before it.
    EXPECT_EQ(Registry::from_environment().url(), c.url) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kRegistryVariable);
}

// Spaces and tabs around a name are ignored before it is judged, which is why a padded "localhost"
// is still refused.
TEST(RegistryNames, OnlyValidNamesOtherThanLocalhost) {
  // The shortest name accepted here has three characters, and the two-character "ab" below is
  // refused. Digits and single inner hyphens are allowed.
  for (const char* yes : {"home", "  my-server ", "abc", "a1-b2"}) EXPECT_TRUE(is_name(yes)) << yes;
  // Capital letters are refused here, although resolve accepts "HOME" for a published "home":
  // lowering the case is done by the caller and not by this check.
  for (const char* no : {"localhost", " localhost\t", "ab", "-home", "home-", "ho--me", "Home", "my server", ""}) {
    EXPECT_FALSE(is_name(no)) << no;
  }
}

// Listing is the plainest signed request: a GET with no body. The test pins what goes over the
// wire and then checks the signature as a registry would.
TEST_F(RegistryTest, ASignedRequestWithoutBodyCarriesItsHeadersInOrderAndTheEmptyDigest) {
  auto listed = run(short_invites(*state));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());

  const auto requests = registry->requests();
  // An assertion and not an expectation, because the next line takes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/v1/invites");
  EXPECT_TRUE(r.body.empty());
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  // The list fixes both the order and the spelling of the headers, and shows that a request
  // without a body names no content type. The look-ups below it ignore case.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "quor-cert", "quor-at", "quor-signature"}));
  EXPECT_EQ(r.header("user-agent"), "Quor/0.0.72");
  EXPECT_EQ(r.header("quor-cert"), formats::cert_header(state->device_cert()));
  // The signature covers the empty body's digest and the time sent.
  const std::string at(*r.header("quor-at"));
  // The signature is 64 bytes, so 128 hex digits; any other length fails to decode.
  auto signature = core::hex_decode_array<64>(*r.header("quor-signature"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(*r.header("quor-signature"), core::hex_encode(*signature));  // lower case
  // The signed bytes are rebuilt from the method, the path, the SHA-256 of an empty body in hex
  // and the time exactly as the header gave it. Reading the clock again here would give different
  // bytes.
  const auto bytes = core::registry::request_bytes(
      "GET", "/v1/invites", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", std::stoull(at));
  // The node id is itself the public key, so the device that sent the request can be checked
  // without any other key.
  EXPECT_TRUE(core::crypto::verify(state->node().node_id(), bytes, *signature));
}

// Follows one invite through its life: shared with a single use, listed, opened by its code and
// then refused. A second share shows that nothing of the first is used again.
TEST_F(RegistryTest, AShareSealsTheInviteUnderANewCodeThatOpensItOnce) {
  // share reads the clock somewhere between these two readings, so the expiry can be checked as a
  // range but not as one value.
  const std::uint64_t before = core::schema::now_millis();
  auto shared = share(std::nullopt, 1);
  const std::uint64_t after = core::schema::now_millis();
  ASSERT_TRUE(shared) << shared.error().message();
  // Two groups of five characters with a hyphen between them at index 5.
  ASSERT_EQ(shared->code.size(), 11u);
  EXPECT_EQ(shared->code[5], '-');
  EXPECT_TRUE(shared->link.ends_with("/j/" + shared->code)) << shared->link;
  // The lookup is 64 hex digits, which stand for 32 bytes.
  EXPECT_EQ(shared->lookup.size(), 64u);
  EXPECT_GE(shared->expires_at, before + kShortInviteLife);
  EXPECT_LE(shared->expires_at, after + kShortInviteLife);
  EXPECT_EQ(shared->uses_left, 1u);

  // Sent with a content type, its keys in byte order, signed over those bytes.
  const auto post = registry->requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("content-type"), "application/json");
  auto kept = registry->short_invite(shared->lookup);
  ASSERT_TRUE(kept);
  // The whole body is rebuilt from the returned invite and the seal the registry kept. Any extra
  // field, space or change of order would fail, and the signature covers these very bytes.
  EXPECT_EQ(post.body, R"({"expiresAt":)" + std::to_string(shared->expires_at) + R"(,"lookup":")" + shared->lookup +
                           R"(","sealed":")" + kept->sealed + R"(","uses":1})");
  EXPECT_EQ(kept->account, state->account_id());
  EXPECT_EQ(post.body.find(kInvite), std::string::npos);  // the registry never sees the invite

  auto listed = run(short_invites(*state));
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].lookup, shared->lookup);
  EXPECT_EQ((*listed)[0].uses_left, 1u);
  EXPECT_EQ((*listed)[0].opened, 0u);

  // Typed in lower case with spaces, as people read codes out.
  std::string typed;
  // Turns a code such as ABCDE-FGHJK into "abcde fghjk". Reading it has to undo the case, the
  // space in place of the hyphen and the padding added below.
  for (char ch : shared->code) typed += ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  auto opened = run(resolve(*state, "  " + typed + " "));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, kInvite);
  // The registry does the counting: one opening moves the single use from left to opened.
  EXPECT_EQ(registry->short_invite(shared->lookup)->opened, 1u);
  EXPECT_EQ(registry->short_invite(shared->lookup)->uses_left, 0u);
  // The full link is accepted in place of the code. Being told that the invite is used up shows
  // that the link was read as this code, since any other text would give another answer.
  EXPECT_EQ(error_of_open(shared->link), kGone);

  // Another share of the same invite is another code, lookup and seal.
  auto again = share();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE(again->code, shared->code);
  EXPECT_NE(again->lookup, shared->lookup);
  // The seal differs as well, so the registry cannot match two shares of one invite by what it
  // stores.
  EXPECT_NE(registry->short_invite(again->lookup)->sealed, kept->sealed);
  // No limit is an absent value here and an explicit null in the request, which keeps it apart
  // from a limit of zero.
  EXPECT_EQ(again->uses_left, std::nullopt);
  EXPECT_NE(registry->requests().back().body.find(R"("uses":null)"), std::string::npos);
}

// Three ways an expiry is settled: too far ahead is shortened, past or present is refused before
// anything is sent, and none given means a week.
TEST_F(RegistryTest, TheExpiryDefaultsToAWeekIsCutToThirtyDaysAndMustLieAhead) {
  const std::uint64_t before = core::schema::now_millis();
  // Forty days are 3,456,000,000 ms, too many for a 32-bit int, so the product is made in 64 bits
  // from its first factor.
  auto far = share(before + 40ull * 24 * 3600 * 1000);
  const std::uint64_t after = core::schema::now_millis();
  ASSERT_TRUE(far) << far.error().message();
  EXPECT_GE(far->expires_at, before + kLongestShortInviteLife);
  EXPECT_LE(far->expires_at, after + kLongestShortInviteLife);
  // The registry was sent the shortened expiry, the same one the user is shown.
  EXPECT_EQ(registry->short_invite(far->lookup)->expires_at, far->expires_at);

  const std::size_t requests = registry->requests().size();
  // Zero is taken as a time long past and not as "no expiry given". The last value is the present
  // moment: by the time it is checked the clock reads the same or later, so an expiry equal to now
  // counts as expired.
  for (std::uint64_t past : {std::uint64_t{0}, core::schema::now_millis() - 1, core::schema::now_millis()}) {
    auto refused = share(past);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "that invite has already expired");
  }
  // The count has not moved, so the refusals came from the client without asking the registry.
  EXPECT_EQ(registry->requests().size(), requests);

  // No uses at all is passed on as it is; the registry then opens it never.
  auto none = share(std::nullopt, 0);
  ASSERT_TRUE(none) << none.error().message();
  // Zero uses must reach the registry as 0. Sent as null, it would mean an invite without a limit.
  EXPECT_NE(registry->requests().back().body.find(R"("uses":0})"), std::string::npos);
  EXPECT_EQ(error_of_open(none->code), kGone);

  // Once the registry's clock passes the expiry, the code leads nowhere.
  auto week = share();
  ASSERT_TRUE(week) << week.error().message();
  // One millisecond past the week. The client's clock has not moved, so the refusal that follows
  // is the registry's.
  skew = kShortInviteLife + 1;
  EXPECT_EQ(error_of_open(week->code), kGone);
}

// The registry finds something under the lookup, but it is not a seal this code can open. The user
// gets a message of its own for that, not the one for expired invites.
TEST_F(RegistryTest, ACodeWhoseSealDoesNotOpenIsRefused) {
  const ShortCode code = *ShortCode::parse("ABCDE-FGHJK");
  auto derived = code.derive();
  ASSERT_TRUE(derived);
  const ShortCode other = *ShortCode::parse("ZZZZZ-ZZZZZ");
  // Three different failures: a proper seal made with another code's key, a text that is not
  // base64, and valid base64 that decodes to three bytes, too few for a seal.
  for (const std::string& sealed : {core::registry::seal_invite(other.derive()->key, kInvite), std::string("!!!!"),
                                    std::string("AAAA")}) {
    // Put into the registry directly, since the client would not produce such a seal. The largest
    // 64-bit number as expiry keeps the entry from running out.
    registry->put_short_invite(derived->lookup, {.expires_at = ~0ull, .sealed = sealed});
    EXPECT_EQ(error_of_open("abcde fghjk"), "that short invite could not be opened") << sealed;
  }
}

// The lookup becomes part of the request's path, so its form is checked before anything is sent.
TEST_F(RegistryTest, RevokingChecksTheLookupAndSendsItAsGiven) {
  auto shared = share();
  ASSERT_TRUE(shared) << shared.error().message();
  const std::size_t requests = registry->requests().size();
  // One digit short, one too many, and two of the right length holding a character that is not a
  // hex digit: a hyphen and a "g".
  for (const std::string& bad : {shared->lookup.substr(1), shared->lookup + "0", "-" + shared->lookup.substr(1),
                                 std::string(64, 'g')}) {
    auto refused = run(revoke_short_invite(*state, bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "that is not a short invite");
  }
  EXPECT_EQ(registry->requests().size(), requests);

  // Upper case passes the check and goes out unchanged; this registry keeps
  // lower case, and its 404 to a signed request is a plain refusal.
  std::string upper = shared->lookup;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  auto not_there = run(revoke_short_invite(*state, upper));
  ASSERT_FALSE(not_there);
  EXPECT_EQ(not_there.error().message(), "the Quor Registry said: no such invite");
  // The path carries the capitals as given. Changing the case on the way would have found the
  // invite and revoked it.
  EXPECT_EQ(registry->requests().back().target, "/v1/invites/" + upper);
  EXPECT_FALSE(registry->requests().back().header("content-type"));

  auto revoked = run(revoke_short_invite(*state, shared->lookup));
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(registry->short_invite_count(), 0u);
}

// Takes one name through publishing, listing, resolving and withdrawing, then looks up a name that
// leads to a web address in place of an invite.
TEST_F(RegistryTest, PublishedNamesAreFoundListedAndWithdrawn) {
  auto published = run(publish_name(*state, "home", {kInvite, "inv1", "ns1", "Home"}));
  ASSERT_TRUE(published) << published.error().message();
  // The keys are in byte order here too, and the name itself is not among them.
  EXPECT_EQ(registry->requests().back().body, R"({"invite":"quor-join:an-invite-ticket","inviteId":"inv1","server":"ns1","title":"Home"})");

  auto mine = run(published_names(*state));
  ASSERT_TRUE(mine) << mine.error().message();
  // The list gives name, server, title and invite id, but not the invite itself.
  EXPECT_EQ(*mine, (std::vector<PublishedServer>{{"home", "ns1", "Home", "inv1"}}));
  // Resolve trims the text and lowers its case before it asks, so "  HOME" with a line break finds
  // "home".
  auto found = run(resolve(*state, "  HOME\n"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, kInvite);

  auto withdrawn = run(unpublish_name(*state, "home"));
  ASSERT_TRUE(withdrawn) << withdrawn.error().message();
  auto gone = run(resolve(*state, "home"));
  ASSERT_FALSE(gone);
  // A name that is not found is worded by the client, with curly quotes around the name as it was
  // looked up.
  EXPECT_EQ(gone.error().message(), "no server is called \u201chome\u201d");
  auto again = run(unpublish_name(*state, "home"));
  ASSERT_FALSE(again);
  // Withdrawing is not repeatable without notice: the second attempt passes on the registry's own
  // refusal.
  EXPECT_EQ(again.error().message(), "the Quor Registry said: no such name");

  registry->add_instance_name("acme", "https://chat.acme.example");
  auto instance = run(lookup_name(*state, "acme"));
  ASSERT_TRUE(instance) << instance.error().message();
  // An entry of this kind answers with a URL, which lookup_name returns in a field of its own.
  EXPECT_EQ(instance->url, "https://chat.acme.example");
  auto unknown = run(lookup_name(*state, "nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no server is called \u201cnobody\u201d");
}

// A text that is neither a code nor a possible name is handed back for the caller to deal with,
// and the registry is not asked about it.
TEST_F(RegistryTest, ResolvingPassesOtherTextsOnUntouched) {
  // The padded "localhost" comes back with its spaces: trimming is used to judge the text and does
  // not change what is returned. "ab" is too short to be a name.
  for (const std::string& text : {std::string("quor-join:abc"), std::string("  localhost  "),
                                  std::string("https://chat.example/invite/x"), std::string("ab")}) {
    auto same = run(resolve(*state, text));
    ASSERT_TRUE(same) << text;
    EXPECT_EQ(*same, text);
  }
  EXPECT_TRUE(registry->requests().empty());
}

// A registry that fails the invite lookup must not learn the code as a name:
// "helloworld" reads as the code 4E110W0R1D and as a published name, and
// whatever the registry answers, it is asked once, by the code's lookup.
TEST_F(RegistryTest, ATextThatReadsAsACodeIsNeverLookedUpAsAName) {
  // Both spellings are published as names on purpose. If the client fell back to a name lookup, it
  // would find the invite, and the error text would read as opened.
  registry->publish("helloworld", {.invite = kInvite});
  registry->publish("he11o-w0r1d", {.invite = kInvite});
  const std::string lookup = ShortCode::parse("helloworld")->derive()->lookup;
  // The order of the rows matters. The last one leaves an entry under the lookup, while the first
  // needs that place to be empty.
  const struct {
    const char* what;
    LocalRegistry::Fault fault;
    std::optional<std::string> sealed;  // kept under the code's lookup
    std::string error;                  // what the user is told, or how it begins
  } rows[] = {
      {"no such invite", LocalRegistry::Fault::kNone, std::nullopt, kGone},
      {"a refusal", LocalRegistry::Fault::kFail, std::nullopt, "the Quor Registry said: 500 Internal Server Error"},
      {"no JSON", LocalRegistry::Fault::kNotJson, std::nullopt, "the Quor Registry answered with something unexpected: "},
      {"a seal the code does not open", LocalRegistry::Fault::kNone, "AAAA", "that short invite could not be opened"},
  };
  for (const auto& row : rows) {
    registry->set_fault(row.fault);
    if (row.sealed) registry->put_short_invite(lookup, {.expires_at = ~0ull, .sealed = *row.sealed});
    // Three spellings of one code: plain, with capitals, digits and a hyphen, and with spaces.
    // They must all lead to the same lookup.
    for (const std::string text : {"helloworld", "HE11O-W0R1D", " hello world "}) {
      const std::size_t before = registry->requests().size();
      const std::string error = error_of_open(text);
      // Compared by its beginning, because the message for an answer that is not JSON goes on with
      // details from the decoder.
      EXPECT_TRUE(error.starts_with(row.error)) << row.what << ", " << text << ": " << error;
      const auto requests = registry->requests();
      // One request more for each spelling: no second try, and no question about a name after the
      // first answer.
      ASSERT_EQ(requests.size(), before + 1) << row.what << ", " << text;
      EXPECT_EQ(requests.back().target, "/v1/invites/" + lookup) << row.what << ", " << text;
    }
  }
}

// Goes through the ways a registry can fail and checks that each message names it, so the user can
// tell this trouble from a bad invite.
TEST_F(RegistryTest, FailuresNameTheRegistry) {
  registry->set_fault(LocalRegistry::Fault::kFail);
  EXPECT_EQ(run(short_invites(*state)).error().message(), "the Quor Registry said: 500 Internal Server Error");
  // Resolving a name gives the same wording as the signed listing above: the error is not specific
  // to one kind of request.
  EXPECT_EQ(error_of_open("home"), "the Quor Registry said: 500 Internal Server Error");

  registry->set_fault(LocalRegistry::Fault::kNotJson);
  const std::string unexpected = run(short_invites(*state)).error().message();
  // The beginning names the request that failed, address and path included. What follows is the
  // decoder's own text and is left open.
  EXPECT_TRUE(unexpected.starts_with("the Quor Registry answered with something unexpected: decoding the answer from " +
                                     registry->url() + "/v1/invites: "))
      << unexpected;
  EXPECT_TRUE(error_of_open("home").starts_with("the Quor Registry answered with something unexpected: "));

  // An empty success answer to a share is not JSON; its deletion needs none.
  registry->set_fault(LocalRegistry::Fault::kNone);
  // Shared while the registry still answers properly, so that the revoke below has a real lookup
  // to send.
  auto shared = share();
  ASSERT_TRUE(shared);
  registry->set_fault(LocalRegistry::Fault::kEmpty);
  // A share needs values from the answer, so an empty one is an error even though its status is a
  // success. Revoking needs none and accepts it.
  EXPECT_TRUE(share().error().message().starts_with("the Quor Registry answered with something unexpected: "));
  EXPECT_TRUE(run(revoke_short_invite(*state, shared->lookup)));

  registry->set_fault(LocalRegistry::Fault::kHang);
  // A registry that hangs is noticed by the client's own time limit. 50 ms keeps the test short,
  // and the number turns up again in the message below.
  use_http({.user_agent = "Quor/test", .timeout = std::chrono::milliseconds(50)});
  EXPECT_EQ(run(short_invites(*state)).error().message(),
            "could not reach the Quor Registry (" + registry->url() +
                "/v1/invites did not answer within 50 ms); long invites and addresses still work");
}

// An empty address is not replaced by the default. It fails when a request is made, not when the
// state is built, and is reported like a registry that cannot be reached.
TEST_F(RegistryTest, AnUnusableAddressIsUnreachable) {
  ::setenv(kRegistryVariable, "", 1);
  auto blank = quor::testing::make_state(dir.path());
  ASSERT_TRUE(blank);
  auto got = run(short_invites(*blank));
  ASSERT_FALSE(got);
  // With nothing before it, the path alone is taken as the URL, which is why the message shows it
  // without a host.
  EXPECT_EQ(got.error().message(),
            "could not reach the Quor Registry (/v1/invites is not an http or https address); long invites and "
            "addresses still work");
  // A valid code must not be called expired when nobody could be asked about it.
  auto code = run(resolve(*blank, "ABCDE-FGHJK"));
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().message().starts_with("could not reach the Quor Registry (")) << code.error().message();
}

// One server, asked twice: first by a client that does not know its certificate, then by one given
// it as a root. The only difference is trust.
TEST_F(RegistryTest, ARegistryOverTlsIsReachedWithTheCertificateTrusted) {
  const auto cert = quor::testing::make_self_signed("localhost");
  // Answers any request with the same invite, so this test says nothing about paths or signatures.
  auto tls = quor::testing::http::Server::start(
      runtime.executor(), [](const quor::testing::http::Request&) {
        return quor::testing::http::Answer{.status = 200, .body = R"({"invite":"quor-join:tls"})"};
      },
      quor::testing::http::TlsIdentity{cert.cert_pem, cert.key_pem});
  ::setenv(kRegistryVariable, tls->url("localhost").c_str(), 1);
  auto secure = quor::testing::make_state(dir.path());
  ASSERT_TRUE(secure);
  // The certificate signs itself, so a client without it as a root must refuse the connection. The
  // message names the handshake and the host.
  auto untrusted = run(find_server(*secure, "home"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("could not reach the Quor Registry (the TLS handshake with localhost failed"))
      << untrusted.error().message();
  // Replaces the client within the same state. The certificate serves as its own root, and the
  // host has to be "localhost", the name it was made for.
  secure->standard().use_http(std::make_unique<platform::http::Client>(
      platform::http::ClientOptions{.user_agent = "Quor/test", .extra_roots_pem = cert.cert_pem}));
  // The same call now succeeds, so the earlier failure was not remembered by the state.
  auto found = run(find_server(*secure, "home"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, "quor-join:tls");
}

}  // namespace
}  // namespace quor::registry
