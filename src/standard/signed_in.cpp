/*
 * Sends a call with this account's session token and repeats it once when the answer is a 401.
 * Both tokens come from sign_in, and the second is a new one only because the refused one is taken
 * out of the registry in between.
 */
#include "src/standard/signed_in.h"

#include "src/p2p/state/state.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"

namespace quor::standard::client {

platform::runtime::Task<Outcome<std::string>> signed_in_round_trip(p2p::state::AppState& state, Call call) {
  const auto& http = state.standard().http();
  const std::string instance = call.instance;
  auto token = co_await sign_in(state, instance, std::nullopt);
  if (!token) co_return std::unexpected(std::move(token).error());
  // A copy goes out first, as the original is still needed if the request has to be repeated.
  Call first_call = call;
  std::optional<std::string> first_token = *token;
  auto first = co_await round_trip(http, std::move(first_call), std::move(first_token));
  if (first || !first.error().refused_with(401)) co_return first;
  // Only this token goes: a session another request stored meanwhile stays.
  state.standard().registry().forget_session(instance, *token);
  auto fresh = co_await sign_in(state, instance, std::nullopt);
  if (!fresh) co_return std::unexpected(std::move(fresh).error());
  std::optional<std::string> second_token = *std::move(fresh);
  // A second 401 goes to the caller like any other failure.
  auto second = co_await round_trip(http, std::move(call), std::move(second_token));
  co_return second;
}

platform::runtime::Task<error::AppResult<void>> send_signed_in_for_command(p2p::state::AppState& state, Call call) {
  auto done = co_await send_signed_in<Nothing>(state, std::move(call));
  if (!done) co_return fail(error::AppError::from(std::move(done).error()));
  co_return error::AppResult<void>();
}

}  // namespace quor::standard::client
