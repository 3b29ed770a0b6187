/*
 * Keeps one volume per account and carries it to the mixer device by device. Setting a volume
 * saves it before the call's peers are updated, because that update reads volumes back from the
 * state; a refresh runs the same update without saving.
 */
#include "src/commands/peer_volumes.h"

#include "core/public_key.h"
#include "formats/json/writer.h"
#include "src/audio/playback.h"
#include "src/commands/reply.h"
#include "src/p2p/state.h"
#include "src/p2p/voice.h"

namespace quor::commands::voice {

void apply_peer_volumes(const p2p::state::AppState& state) {
  auto& voice = state.voice();
  auto call = voice.current();
  if (!call.namespace_id || !call.channel_id) return;
  // The account a device speaks for is the one its vetted presence claims
  // in this server.
  for (const auto& peer : voice.connected_peers()) {
    auto account = state.claimed_account(*call.namespace_id, core::public_key_text(peer));
    // Devices that claim the same account get the same volume, since the lookup goes by account.
    if (account) voice.playback()->set_volume(peer, state.peer_volume(*account));
  }
}

void register_peer_volume_commands(Handlers& h) {
  h.add("get_peer_volumes", [](Call& c) -> CommandTask {
    co_return reply::peer_volumes(QUOR_CO_TRY(app_state(c))->peer_volumes());
  });
  h.add("set_peer_volume", [](Call& c) -> CommandTask {
    auto account = QUOR_CO_TRY(c.args.get<std::string>("accountId"));
    float volume = QUOR_CO_TRY(c.args.get<float>("volume"));
    auto state = QUOR_CO_TRY(app_state(c));
    auto saved = QUOR_CO_TRY(state->set_peer_volume(account, volume));
    auto stored = saved.peer_volumes.find(account);
    // An account without an entry after the save counts as 1.0, so the page is told the stored
    // outcome rather than its own argument.
    float now = stored == saved.peer_volumes.end() ? 1.0f : stored->second;
    apply_peer_volumes(*state);
    formats::json::Writer w;
    w.number(now);
    co_return std::move(w).take();
  });
  h.add("refresh_peer_volumes", [](Call& c) -> CommandTask {
    apply_peer_volumes(*QUOR_CO_TRY(app_state(c)));
    co_return std::string("null");
  });
}

}  // namespace quor::commands::voice
