// Signing this device in to a Standard instance: its certificate and a
// signature by its node key over the instance's one-time nonce and the
// address it was reached at. The session token is kept by the registry.
#pragma once

#include <optional>
#include <string>

#include "core/crypto.h"
#include "core/device_cert.h"
#include "platform/runtime/task.h"
#include "src/standard/failure.h"

namespace quor::p2p::state {
class AppState;
}

namespace quor::standard::client {

// What a sign-in needs of this device, copied out of the application state.
// The key's copy is wiped when the signer goes.
struct Signer {
  core::schema::DeviceCert cert;
  std::string username;
  std::optional<std::string> full_name;
  core::crypto::SigningKey key;

  static Signer of(const p2p::state::AppState& state);
};

// The session token of this account on the instance: the stored one, or
// one from a fresh sign-in (GET "/v1/instance", POST "/v1/auth/challenge",
// POST "/v1/auth/session"), stored. Sign-ins run one at a time for all
// instances. An instance that names itself by another address is refused
// (409) before any challenge; one that signs in another account is not
// believed.
platform::runtime::Task<Outcome<std::string>> sign_in(p2p::state::AppState& state, std::string instance,
                                                      std::optional<std::string> signup_code);

}  // namespace quor::standard::client
