/*
 * Turns calls into HTTP requests to the registry, and its answers into values or readable errors.
 * Signed calls run through signed_request, which hashes, signs and sends; signed_success adds the
 * status check and signed_read the JSON decoding. Lookups take the separate path of
 * unsigned_lookup, which gives a 404 the caller's own text. On both paths a missing answer becomes
 * the `unreachable` error. Address, identity and HTTP client come from the AppState, which the
 * tasks hold by reference, so it must outlive them.
 */
#include "src/registry_client.h"

#include "core/crypto.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/schema.h"
#include "core/unicode.h"
#include "formats/registry.h"
#include "src/p2p/state/state.h"
#include "src/short_invites.h"
#include "src/standard/standard.h"

namespace quor::registry {

namespace http = platform::http;

namespace {

// The texts of a not-found answer to each lookup.
std::string no_such_server(std::string_view name) { return "no server is called \u201c" + std::string(name) + "\u201d"; }
constexpr char kInviteGone[] = "that invite has expired or been used up \u2014 ask for a new one";

// One signed exchange whose success answer is only checked, not read.
Task<Result<http::Response>> signed_success(const AppState& state, std::string method, std::string path,
                                            std::optional<std::string> body = std::nullopt) {
  auto answer = co_await signed_request(state, std::move(method), std::move(path), std::move(body));
  if (!answer) co_return fail(std::move(answer).error());
  // signed_request hands refusals back as ordinary answers, so a 403, say, turns into an error
  // here.
  if (!answer->success()) co_return fail(check_answer(*answer));
  co_return std::move(*answer);
}

// A signed exchange whose success answer must be JSON of T.
template <class T>
Task<Result<T>> signed_read(const AppState& state, std::string method, std::string path,
                            std::optional<std::string> body = std::nullopt) {
  // The strings travel by value because a coroutine keeps its own copies across a suspension; a
  // reference to a caller's temporary would dangle.
  auto answer = co_await signed_success(state, std::move(method), std::move(path), std::move(body));
  if (!answer) co_return fail(std::move(answer).error());
  co_return read_json<T>(*answer);
}

// An unsigned GET; 404 means the record is not there.
template <class T>
Task<Result<T>> unsigned_lookup(const AppState& state, std::string path, std::string not_found) {
  http::Request request{.method = "GET", .url = state.registry().url() + path};
  auto answer = co_await state.standard().http().send(std::move(request));
  if (!answer) co_return fail(unreachable(answer.error().to_error()));
  // Tested before the general check, or the user would see the registry's wording instead of
  // `not_found`.
  if (answer->status == 404) co_return fail(std::move(not_found));
  if (!answer->success()) co_return fail(check_answer(*answer));
  co_return read_json<T>(*answer);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A to Z stay as they are, so multi-byte UTF-8 characters come through whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Error unreachable(const Error& transport) {
  return Error("could not reach the Quor Registry (" + transport.message() +
               "); long invites and addresses still work");
}

Error check_answer(const http::Response& refused) {
  // A body that does not read as a Refusal, such as an HTML page, falls back to the status line.
  auto refusal = formats::json::read<Refusal>(refused.body);
  return Error("the Quor Registry said: " + (refusal ? refusal->error : refused.status_line()));
}

Task<Result<http::Response>> signed_request(const AppState& state, std::string method, std::string path,
                                            std::optional<std::string> body) {
  // An absent body and an empty one give the same digest, that of the empty text.
  const std::string digest = core::hex_encode(core::crypto::sha256(as_bytes(body.value_or(""))));
  // One reading serves both the signature and the quor-at header; two readings could differ, and
  // the header would then not match what was signed.
  const std::uint64_t at = core::schema::now_millis();
  const auto signature =
      state.node().identity().secret_key().sign(core::registry::request_bytes(method, path, digest, at));
  // Signing has to come first, since `method` is moved away here. The signature covers the bare
  // path, without the registry's address.
  http::Request request{.method = std::move(method), .url = state.registry().url() + path};
  request.headers = {
      {"quor-cert", formats::cert_header(state.device_cert())},
      {"quor-at", std::to_string(at)},
      {"quor-signature", core::hex_encode(signature)},
  };
  if (body && !body->empty()) {
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(body);
  }
  auto answer = co_await state.standard().http().send(std::move(request));
  if (!answer) co_return fail(unreachable(answer.error().to_error()));
  co_return std::move(*answer);
}

Task<Status> post_short_invite(const AppState& state, ShortInvitePost invite) {
  // Reading the answer as a Value demands JSON of some shape and then drops it, so a success
  // answer with any other body counts as a failure.
  auto answer = co_await signed_read<formats::json::Value>(state, "POST", "/v1/invites", formats::json::write(invite));
  if (!answer) co_return fail(std::move(answer).error());
  co_return ok();
}

Task<Result<std::vector<ShortInviteInfo>>> short_invites(const AppState& state) {
  return signed_read<std::vector<ShortInviteInfo>>(state, "GET", "/v1/invites");
}

Task<Status> delete_short_invite(const AppState& state, std::string lookup) {
  // Goes through signed_success, so unlike posting, an empty answer body will do.
  auto answer = co_await signed_success(state, "DELETE", "/v1/invites/" + lookup);
  if (!answer) co_return fail(std::move(answer).error());
  co_return ok();
}

Task<Status> publish_name(const AppState& state, std::string name, PublishRequest request) {
  auto answer = co_await signed_read<formats::json::Value>(state, "PUT", "/v1/servers/" + name,
                                                           formats::json::write(request));
  if (!answer) co_return fail(std::move(answer).error());
  co_return ok();
}

Task<Status> unpublish_name(const AppState& state, std::string name) {
  auto answer = co_await signed_success(state, "DELETE", "/v1/servers/" + name);
  if (!answer) co_return fail(std::move(answer).error());
  co_return ok();
}

Task<Result<std::vector<PublishedServer>>> published_names(const AppState& state) {
  return signed_read<std::vector<PublishedServer>>(state, "GET", "/v1/servers");
}

Task<Result<Sealed>> fetch_sealed_invite(const AppState& state, std::string lookup) {
  return unsigned_lookup<Sealed>(state, "/v1/invites/" + lookup, kInviteGone);
}

Task<Result<std::string>> find_server(const AppState& state, std::string name) {
  auto found = co_await unsigned_lookup<FoundServer>(state, "/v1/servers/" + name, no_such_server(name));
  if (!found) co_return fail(std::move(found).error());
  co_return std::move(found->invite);
}

Task<Result<NameRecord>> lookup_name(const AppState& state, std::string name) {
  return unsigned_lookup<NameRecord>(state, "/v1/names/" + name, no_such_server(name));
}

bool is_name(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  // The comparison is case-sensitive; resolve lowers the text first, so a pasted "LocalHost" is
  // caught too.
  return trimmed != "localhost" && core::registry::is_valid_name(trimmed);
}

Task<Result<std::string>> resolve(const AppState& state, std::string pasted) {
  // A text that reads as a code is only ever a code, even when it also
  // reads as a name: looked up as a name it would hand the registry the
  // code, and with it the key to the invite the registry keeps sealed.
  if (auto code = core::registry::ShortCode::parse(pasted)) co_return co_await open_short_invite(state, *code);
  // " MyServer " becomes "myserver" for the check and the lookup, while a text that is no name is
  // returned from the untouched `pasted`.
  const std::string lowered(core::trim_white_space(ascii_lower(core::trim_white_space(pasted))));
  if (!is_name(lowered)) co_return pasted;
  auto found = co_await find_server(state, lowered);
  co_return found;
}

}  // namespace quor::registry
