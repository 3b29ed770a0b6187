/*
 * Puts failed requests into words: describe phrases what the HTTP client reports, and
 * AppError::from turns a refusal or an unreachable instance into the error commands return.
 */
#include "src/standard/failure.h"

#include "platform/http/client.h"
#include "src/error.h"
#include "src/standard/client.h"

namespace quor::standard::client {

std::string describe(const platform::http::Failure& failure) {
  using Kind = platform::http::Failure::Kind;
  switch (failure.kind) {
    case Kind::kTimedOut:
      return "it took too long to answer";
    case Kind::kNoConnection:
      return "nothing answered";
    case Kind::kTooLarge:
      return "its answer was larger than " + platform::http::size_text(failure.limit);
    case Kind::kRefused:
    // These two have no fixed wording and fall through to the client's own text.
    case Kind::kOther:
      break;
  }
  return failure.text;
}

}  // namespace quor::standard::client

namespace quor::error {

AppError AppError::from(standard::client::Failure failure) {
  using standard::client::Failure;
  if (const auto* refused = failure.refused()) {
    // Only these statuses and 404 get a kind of their own; a 500, say, keeps just its message.
    if (refused->status == 401 || refused->status == 403) return permission_denied(refused->message);
    if (refused->status == 404) return not_found(refused->message);
    return AppError(Error(refused->message));
  }
  // Cannot throw: without a refusal, the variant holds the other alternative.
  const auto& unreachable = std::get<Failure::Unreachable>(failure.value());
  return AppError(Error(std::string(standard::client::host_of(unreachable.instance)) + " could not be reached (" +
                        unreachable.reason + ")"));
}

}  // namespace quor::error
