/*
 * Answers the page's questions about updates and stores its choices. Both preference commands
 * reply with one record built from the stored channel and check switch, this build's version and
 * that channel's manifest addresses. Fetching is the page's job: it hands a manifest's text to
 * evaluate_update, which verifies the text, parses it and weighs it against the running version. A
 * failure on the way ends the command with an error reply.
 */
#include "src/commands/update.h"

#include "formats/json/record.h"
#include "formats/setting_values.h"
#include "platform/shell/shell.h"
#include "src/p2p/state/state.h"
#include "src/updates.h"

namespace quor::commands::update {
namespace {

namespace json = formats::json;

}  // namespace

std::string current_version(platform::shell::Shell& shell) {
  const auto& v = shell.context().package.version;
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

updates::UpdatePrefs get_update_prefs(platform::shell::Shell& shell, const p2p::state::AppState& state) {
  auto [channel, check] = state.update_prefs();
  return {channel, check, current_version(shell), updates::manifest_urls(channel), std::string(updates::kPlatformKey)};
}

void register_commands(Handlers& h) {
  h.add("get_update_prefs", [](Call& c) -> CommandTask {
    co_return json::write(get_update_prefs(c.shell, *QUOR_CO_TRY(app_state(c))));
  });
  h.add("set_update_prefs", [](Call& c) -> CommandTask {
    auto channel = QUOR_CO_TRY(c.args.get<quor::settings::UpdateChannel>("channel"));
    bool check = QUOR_CO_TRY(c.args.get<bool>("checkForUpdates"));
    auto state = QUOR_CO_TRY(app_state(c));
    QUOR_CO_TRY(state->set_update_prefs(channel, check));
    // Built again from the state after the change, so the reply carries the manifest addresses of
    // the channel just stored.
    co_return json::write(get_update_prefs(c.shell, *state));
  });
  // The page sends the manifest's text and the "signature" fetched beside
  // it; nothing of a manifest that does not verify is read.
  h.add("evaluate_update", [](Call& c) -> CommandTask {
    auto text = QUOR_CO_TRY(c.args.get<std::string>("manifest"));
    // A manifest sent without a signature is no argument error; check_signature gets the empty
    // value and decides.
    auto signature = QUOR_CO_TRY(c.args.optional<std::string>("signature"));
    if (auto checked = updates::check_signature(updates::update_key_text(c.shell.context()), text, signature); !checked)
      co_return fail("could not verify the release manifest: " + checked.error().message());
    // Parses the very string that was verified above, so the two steps cannot see different text.
    auto manifest = updates::read_manifest(text);
    if (!manifest) co_return fail("could not read the release manifest: " + manifest.error().message());
    co_return json::write(
        updates::evaluate(*manifest, current_version(c.shell), updates::installer_is_signed(c.shell.context())));
  });
  h.add("install_update", [](Call& c) -> CommandTask {
    (void)QUOR_CO_TRY(c.args.get<std::string>("url"));
    (void)QUOR_CO_TRY(c.args.get<std::string>("version"));
    co_return fail("this platform installs updates itself — open the download instead");
  });
}

}  // namespace quor::commands::update
