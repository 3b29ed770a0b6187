// The client of the web registry: how a request is signed for this device
// and its account, which requests exist, and what each answer or failure
// means. Every exchange goes through the application's one HTTP client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "formats/registry_service.h"
#include "platform/http/client.h"
#include "platform/runtime/task.h"
#include "src/registry.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::registry {

using platform::runtime::Task;
using p2p::state::AppState;

// The failures, each a general error with the registry's own wording.
Error unreachable(const Error& transport);
Error check_answer(const platform::http::Response& refused);

// A successful answer read as one JSON value of T (json::Value: any JSON).
template <class T>
Result<T> read_json(const platform::http::Response& answer) {
  auto value = formats::json::read<T>(answer.body);
  if (!value) {
    return fail("the Quor Registry answered with something unexpected: decoding the answer from " + answer.url +
                ": " + value.error().message());
  }
  return value;
}

// Sends `method` `path` with this device's certificate and signature; any
// answer comes back whatever its status, no answer is `unreachable`.
Task<Result<platform::http::Response>> signed_request(const AppState& state, std::string method, std::string path,
                                                      std::optional<std::string> body = std::nullopt);

// Signed operations on this account's records.
Task<Status> post_short_invite(const AppState& state, ShortInvitePost invite);
Task<Result<std::vector<ShortInviteInfo>>> short_invites(const AppState& state);
Task<Status> delete_short_invite(const AppState& state, std::string lookup);
Task<Status> publish_name(const AppState& state, std::string name, PublishRequest request);
Task<Status> unpublish_name(const AppState& state, std::string name);
Task<Result<std::vector<PublishedServer>>> published_names(const AppState& state);

// Unsigned lookups anyone may make.
Task<Result<Sealed>> fetch_sealed_invite(const AppState& state, std::string lookup);
Task<Result<std::string>> find_server(const AppState& state, std::string name);
Task<Result<NameRecord>> lookup_name(const AppState& state, std::string name);

// Whether a typed text may be a published name: trimmed, not "localhost",
// and a valid name.
bool is_name(std::string_view text);

// The first step of joining: a short code (bare or as a share link) becomes
// the invite sealed under it, a published name the invite kept for it (a
// text that reads as both is a code); any other text comes back exactly as
// pasted. At most one request reaches the registry.
Task<Result<std::string>> resolve(const AppState& state, std::string pasted);

}  // namespace quor::registry
