// Leaving a peer-to-peer server: this device stops keeping it current and
// forgets it. Nothing is written into the server; an owner may leave too.
#include <string>
#include <utility>

#include "platform/shell/shell.h"
#include "src/commands/handlers.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "src/route.h"
#include "src/standard/servers.h"
#include "src/tray.h"

namespace quor::commands::server {
namespace {

// Ends this device's part in the server in order: the voice call, the sync task and content, the
// document's live sync, then the saved record. An error on opening the document or forgetting the
// record is returned, and the steps before it stay done.
Task<error::AppResult<void>> leave_server(platform::shell::Shell& app, p2p::state::AppState& state,
                                          const NamespaceId& ns) {
  const std::string ns_text = ns.to_string();
  const p2p::voice::Current call = state.voice().current();
  // A call in another server goes on untouched. For a call in this one, the label is cleared
  // before the change is announced, so whoever reacts to it finds no old label.
  if (call.namespace_id == ns_text) {
    state.voice().leave();
    state.set_voice_label(std::nullopt);
    run::voice_state_changed(app);
  }
  state.stop_sync_task(ns_text);
  p2p::content::leave(state, ns);

  auto opened = p2p::authority::open_doc(p2p::authority::Stores::of(state.node()), ns);
  if (!opened) co_return fail(std::move(opened).error().context("opening server"));
  // A server whose document is not held here skips this block and is still forgotten below, so a
  // leftover record can be cleared.
  if (*opened) {
    // The documents stay in the store; only their syncing stops.
    if (Status stopped = (**opened)->leave(); !stopped)
      logging::warn("quor::commands::server", "could not stop live sync while leaving",
                    {{"namespace_id", ns_text}, {"err", stopped.error().chain()}});
  }
  // One locked update, so a record another task adds meanwhile stays.
  if (Status forgotten = state.forget_server(ns_text); !forgotten) co_return fail(std::move(forgotten).error());
  // Reached only once the record is gone; a failed forget returns above and leaves the relay
  // setting in place.
  state.node().set_vps_relay(ns_text, std::nullopt, std::nullopt);
  co_await p2p::friends::publish_quietly(state);
  co_return error::AppResult<void>();
}

}  // namespace

void register_leave_commands(Handlers& h) {
  h.add("leave_server", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto id = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
    auto routed = route::server(*state, id);
    if (!routed) co_return fail(std::move(routed).error());
    if (const auto* on = std::get_if<route::Server::Standard>(&routed->value())) {
      standard::ServerRecord record = on->record;
      auto left = co_await standard::servers::leave(*state, std::move(record));
      if (!left) co_return fail(std::move(left).error());
      co_return std::string("null");
    }
    // The Standard case has returned by now, so the route can be moved from; `on` must not be used
    // after this.
    const auto ns = QUOR_CO_TRY(std::move(*routed).as_private());
    auto left = co_await leave_server(c.shell, *state, ns);
    if (!left) co_return fail(left.error());
    co_return std::string("null");
  });
}

}  // namespace quor::commands::server
