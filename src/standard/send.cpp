/*
 * Carries one call to an instance over HTTP and sorts the result into a body, a refusal in the
 * instance's own words, or an unreachable failure with a reason.
 */
#include "src/standard/send.h"

#include "platform/http/client.h"

namespace quor::standard::client {

namespace http = platform::http;

bool is_header_value(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // be taken for a control byte.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

platform::runtime::Task<Outcome<std::string>> round_trip(const http::Client& client, Call call,
                                                         std::optional<std::string> token) {
  // A reference into call, valid throughout because only the method and body are moved out of it.
  const std::string& instance = call.instance;
  http::Request request{.method = std::move(call.method), .url = instance + call.path, .body_limit = kAnswerLimit};
  if (token) {
    // Checked before sending, so a token with a line break produces a failure and no request.
    if (!is_header_value(*token)) {
      co_return std::unexpected(Failure(Failure::Unreachable{instance, "the session token is not a header value"}));
    }
    request.headers.push_back({"Authorization", "Bearer " + *token});
  }
  if (call.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(call.body);
  }
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return std::unexpected(Failure(Failure::Unreachable{instance, describe(answer.error())}));
  if (answer->success()) co_return std::move(answer->body);
  auto refusal = formats::json::read<core::standard::Refusal>(answer->body);
  if (refusal) {
    co_return std::unexpected(
        Failure(Failure::Refused{static_cast<std::uint16_t>(answer->status), std::move(refusal->error)}));
  }
  const std::string_view phrase = http::reason_phrase(answer->status);
  co_return std::unexpected(Failure(Failure::Unreachable{
      instance, "it answered " + std::to_string(answer->status) + " " +
                    (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase))}));
}

}  // namespace quor::standard::client
