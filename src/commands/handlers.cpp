/*
 * Collects the command handlers of the separate groups into one table and offers handlers two
 * shared helpers: one fetches the application state, the other turns a call's server argument into
 * a private namespace. The table is built on the first call of all_handlers and is handed out as
 * const from then on. Both helpers report failure as an error value, which a handler can pass on
 * as its reply.
 */
#include "src/commands/handlers.h"

#include <algorithm>
#include <cstdlib>

#include "platform/shell/shell.h"
#include "src/p2p/state/state.h"
#include "src/route.h"

#include "src/commands/audio.h"
#include "src/commands/backup/commands.h"
#include "src/commands/blob/blob.h"
#include "src/commands/channel.h"
#include "src/commands/diagnostics.h"
#include "src/commands/friends/friends.h"
#include "src/commands/friends/invite.h"
#include "src/commands/identity/identity.h"
#include "src/commands/invite.h"
#include "src/commands/message/message.h"
#include "src/commands/pairing.h"
#include "src/commands/public_name.h"
#include "src/commands/qr.h"
#include "src/commands/reaction.h"
#include "src/commands/search/search.h"
#include "src/commands/server/server.h"
#include "src/commands/settings.h"
#include "src/commands/short_invite.h"
#include "src/commands/storage.h"
#include "src/commands/update.h"
#include "src/commands/voice/peer_volumes.h"
#include "src/commands/voice/voice.h"
#include "src/commands/wallpaper.h"
#include "src/commands/windows.h"

namespace quor::commands {

// The lookup gives an empty pointer until the state is registered; turning that into an error here
// lets callers dereference the result without a check of their own. The shared pointer keeps the
// state alive while a handler that took it is suspended.
Result<std::shared_ptr<p2p::state::AppState>> app_state(Call& call) {
  auto state = call.shell.state().get<p2p::state::AppState>();
  if (!state) return fail("the application is still starting");
  return state;
}

error::AppResult<platform::docs::NamespaceId> server_namespace(const p2p::state::AppState& state, const Call& call) {
  auto id = call.args.get<std::string>("namespaceId");
  if (!id) return fail(std::move(id).error());
  auto routed = route::server(state, *id);
  if (!routed) return fail(std::move(routed).error());
  return std::move(*routed).as_private();
}

void Handlers::add(std::string_view name, Handler handler) {
  auto index = find_command(name);
  if (!index) std::abort();
  // The whole slot is replaced, so the last registration under a name wins, even over a handler of
  // the other kind.
  slots_[*index] = Slot{.task = handler};
}

void Handlers::add_immediate(std::string_view name, ImmediateHandler handler) {
  auto index = find_command(name);
  if (!index) std::abort();
  slots_[*index] = Slot{.immediate = handler};
}

std::size_t Handlers::registered() const {
  // Counts filled slots rather than calls of add: two registrations under one name count once.
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return bool(s); }));
}

const Handlers& all_handlers() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const Handlers handlers = [] {
    Handlers h;
    audio::register_commands(h);
    backup::register_commands(h);
    blob::register_commands(h);
    channel::register_commands(h);
    diagnostics::register_commands(h);
    friends::register_commands(h);
    friends::register_invite_commands(h);
    identity::register_commands(h);
    invite::register_commands(h);
    message::register_commands(h);
    pairing::register_commands(h);
    public_name::register_commands(h);
    qr::register_commands(h);
    reaction::register_commands(h);
    search::register_commands(h);
    server::register_commands(h);
    settings::register_commands(h);
    short_invite::register_commands(h);
    storage::register_commands(h);
    update::register_commands(h);
    voice::register_peer_volume_commands(h);
    voice::register_commands(h);
    wallpaper::register_commands(h);
    windows::register_commands(h);
    return h;
  }();
  return handlers;
}

}  // namespace quor::commands
