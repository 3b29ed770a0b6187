/*
 * Sends one JSON body with the stored profile to the registry's instances in turn, waiting for
 * each answer before the next request.
 */
#include "src/standard/profile.h"

#include "formats/standard.h"
#include "src/error.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/standard.h"
#include "src/standard/signed_in.h"

namespace quor::standard {

platform::runtime::Task<void> profile_changed(p2p::state::AppState& state) {
  const auto profile = state.profile();
  // Built once before the first wait, so each instance gets the same name even if the profile
  // changes while requests are running.
  const std::string body = formats::json::write(core::standard::Profile{profile.username, profile.full_name});
  for (const std::string& instance : state.standard().registry().instances()) {
    client::Call call{.method = "PUT", .instance = instance, .path = "/v1/me", .body = body};
    auto told = co_await client::send_signed_in<client::Nothing>(state, std::move(call));
    if (!told) {
      logging::debug("quor::standard", "an instance did not take the new name",
                     {{"instance", instance}, {"failure", error::AppError::from(told.error()).display()}});
    }
  }
}

}  // namespace quor::standard
