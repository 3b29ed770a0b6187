// Requests made in this account's name: with the stored session (signing in
// when there is none) and, when the instance no longer takes that session
// (a 401 refusal), once more with a fresh one. At most two requests.
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/task.h"
#include "src/error.h"
#include "src/standard/send.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::client {

// The success answer's body, or the failure of the sign-in or the request.
platform::runtime::Task<Outcome<std::string>> signed_in_round_trip(p2p::state::AppState& state, Call call);

template <class T>
platform::runtime::Task<Outcome<T>> send_signed_in(p2p::state::AppState& state, Call call) {
  const std::string where = call.instance;
  auto answer = co_await signed_in_round_trip(state, std::move(call));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  co_return decode<T>(where, *answer);
}

// A request whose answer must be null, for a command: its failure in the
// interface's words (AppError::from).
platform::runtime::Task<error::AppResult<void>> send_signed_in_for_command(p2p::state::AppState& state, Call call);

}  // namespace quor::standard::client
