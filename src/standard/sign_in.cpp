/*
 * Gives back a session token for an instance, either the one the registry holds or one earned by
 * signing in under the lock that all instances share. The exchange has a fixed order: the
 * instance's description, a challenge, then the session asked for with the signed nonce. A failure
 * at any step ends the coroutine and goes to the caller unchanged, and the registry is written
 * only once the last answer has passed its check.
 */
#include "src/standard/sign_in.h"

#include "core/hex.h"
#include "core/standard.h"
#include "formats/standard.h"
#include "platform/runtime/async_lock.h"
#include "src/p2p/state/state.h"
#include "src/standard/send.h"
#include "src/standard/standard.h"

namespace quor::standard::client {

Signer Signer::of(const p2p::state::AppState& state) {
  auto profile = state.profile();
  return Signer{state.device_cert(), std::move(profile.username), std::move(profile.full_name),
                state.node().identity().secret_key()};
}

platform::runtime::Task<Outcome<std::string>> sign_in(p2p::state::AppState& state, std::string instance,
                                                      std::optional<std::string> signup_code) {
  Standard& standard = state.standard();
  const std::string account = state.account_id();
  // A stored token is returned without asking the instance whether it still holds, so a caller
  // refused with 401 must forget it first or it gets the same one again.
  if (auto token = standard.registry().session(instance, account)) co_return *std::move(token);
  auto& lock = standard.sign_in_lock();
  auto held = co_await lock.lock();
  // Another sign-in may have stored one while this one waited.
  if (auto stored = standard.registry().session(instance, account)) co_return *std::move(stored);

  const Signer signer = Signer::of(state);
  const auto& http = standard.http();
  Call describe_call{.method = "GET", .instance = instance, .path = "/v1/instance"};
  auto described = co_await send<core::standard::Instance>(http, std::move(describe_call));
  if (!described) co_return std::unexpected(std::move(described).error());
  // Slashes are stripped from the instance's own address only, so the address passed in has to
  // come without one at its end to match.
  std::string_view public_url = described->public_url;
  while (public_url.ends_with('/')) public_url.remove_suffix(1);
  // The signature binds the address this device used; an instance known by
  // another one must be used by that.
  if (public_url != instance) {
    co_return std::unexpected(Failure(Failure::Refused{
        409, "that instance calls itself " + described->public_url + "; use that address"}));
  }

  Call challenge_call{.method = "POST", .instance = instance, .path = "/v1/auth/challenge"};
  auto challenge = co_await send<core::standard::Challenge>(http, std::move(challenge_call));
  if (!challenge) co_return std::unexpected(std::move(challenge).error());
  // The nonce and the address are signed together, so the signature answers this one challenge at
  // this one address.
  const Bytes signed_bytes = core::standard::sign_in_bytes(as_bytes(instance), as_bytes(challenge->nonce));
  core::standard::SignIn record{
      .nonce = challenge->nonce,
      .cert = signer.cert,
      .signature = core::hex_encode(signer.key.sign(signed_bytes)),
      .signup_code = std::move(signup_code),
      .profile = core::standard::Profile{signer.username, signer.full_name},
  };
  Call session_call{
      .method = "POST", .instance = instance, .path = "/v1/auth/session", .body = formats::json::write(record)};
  auto session = co_await send<core::standard::Session>(http, std::move(session_call));
  if (!session) co_return std::unexpected(std::move(session).error());
  // A token for another account would act in its name: neither kept nor used.
  if (session->account != account) {
    co_return std::unexpected(
        Failure(Failure::Unreachable{instance, "an answer it did not expect: it signed in another account"}));
  }
  standard.registry().set_session(instance, session->account, session->token);
  co_return std::move(session->token);
}

}  // namespace quor::standard::client
