/*
 * Turns volumes stored per account into volumes set per connected device. The commands read or
 * change the stored values, and apply_peer_volumes carries them to playback by looking up which
 * account each connected device belongs to. Storing comes before applying, because applying reads
 * the values back from the state.
 */
#include "src/commands/voice/peer_volumes.h"

#include "core/public_key.h"
#include "formats/json/writer.h"
#include "src/audio/playback.h"
#include "src/commands/reply.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/state/state.h"
#include "src/route.h"
#include "src/standard/cache.h"
#include "src/standard/standard.h"
#include "src/p2p/voice/voice.h"

namespace quor::commands::voice {

using platform::runtime::Task;

namespace {

// Device id to account, as the server's own records tie them: a presence
// claim only says what its sender wishes.
Task<core::authority::MemberMap> accounts_by_device(p2p::state::AppState& state, const route::Server& server) {
  if (const auto* p2p_server = std::get_if<route::Server::Private>(&server.value()))
    co_return co_await p2p::authority::member_devices(state, p2p_server->namespace_id);
  const auto& record = std::get<route::Server::Standard>(server.value()).record;
  core::authority::MemberMap out;
  // Flattens the cached member list into one entry per device, so two devices of one member both
  // lead to the same account and get the same volume.
  for (const auto& member : state.standard().cache().members(record.id))
    for (const auto& device : member.devices) out.emplace(device, member.account);
  co_return out;
}

}  // namespace

Task<void> apply_peer_volumes(p2p::state::AppState& state) {
  auto& voice = state.voice();
  const auto call = voice.current();
  // Both halves are needed: the server to look up the accounts, the channel as the sign of a call.
  if (!call.namespace_id || !call.channel_id) co_return;
  auto server = route::server(state, *call.namespace_id);
  if (!server) co_return;
  const auto accounts = co_await accounts_by_device(state, *server);
  // Asked for after the wait above, so a peer that connected during the lookup is covered too.
  for (const auto& peer : voice.connected_peers()) {
    auto account = accounts.find(core::public_key_text(peer));
    if (account != accounts.end()) voice.playback()->set_volume(peer, state.peer_volume(account->second));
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
    // An account with no entry after saving is answered as 1.0, so the page always gets a number.
    float now = stored == saved.peer_volumes.end() ? 1.0f : stored->second;
    co_await apply_peer_volumes(*state);
    formats::json::Writer w;
    w.number(now);
    co_return std::move(w).take();
  });
  h.add("refresh_peer_volumes", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_await apply_peer_volumes(*state);
    co_return std::string("null");
  });
}

}  // namespace quor::commands::voice
