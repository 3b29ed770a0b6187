/*
 * Turns pasted text into a joined server. The text is resolved first; a Standard invite link is
 * then handed over whole, an invite is redeemed for a document ticket, and other text is used as
 * the ticket itself. Importing the ticket gives the document, a sync task is started to fill it,
 * and the metadata is polled until it appears or time runs out. The member entry and the local
 * records come after that wait, so a join that times out writes no entry and takes back the owner
 * pin it made.
 */
#include "src/commands/server/join.h"

#include <algorithm>
#include <utility>

#include "core/schema_keys.h"
#include "formats/schema.h"
#include "platform/runtime/timeout.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/p2p/content/conversation.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/sync/task.h"
#include "src/registry_client.h"
#include "src/route.h"
#include "src/standard/client.h"
#include "src/standard/servers.h"

namespace quor::commands::server {

namespace runtime = platform::runtime;
namespace schema = core::schema;
using error::AppResult;
using events::JoinStage;

runtime::Task<AppResult<std::optional<schema::ServerMeta>>> wait_for_server_meta(p2p::state::AppState& state,
                                                                                const NamespaceId& ns,
                                                                                MetaWait wait) {
  // Fixed once before the loop, so the time spent reading counts against the limit as well as the
  // pauses.
  const auto deadline = runtime::Clock::now() + wait.limit;
  for (;;) {
    auto meta = co_await read_server_meta(state, ns);
    // A read error ends the wait at once, just as found metadata does; only "not there yet" is
    // tried again.
    if (!meta || *meta) co_return meta;
    // Tested after the read, so even a zero limit reads once. With the defaults of 20s and 400ms,
    // and reads that take no time, there are 50 pauses and 51 reads, the last one at the deadline.
    if (runtime::Clock::now() >= deadline) co_return std::nullopt;
    co_await runtime::sleep(wait.pause);
  }
}

namespace {

// The relay the server's ticket or its invite named for its devices.
std::optional<std::string> way_in(const std::vector<platform::net::NodeAddr>& peers,
                                  const std::optional<p2p::invite::JoinTicket>& invite) {
  // The ticket's peers come before the invite's greeters, and the first relay found wins: with
  // peers that name none and a second greeter that names one, the result is that greeter's relay.
  for (const auto& peer : peers)
    if (peer.relay_url) return peer.relay_url;
  if (invite) {
    for (const auto& greeter : invite->greeters)
      if (auto relay = p2p::invite::node_addr(greeter).relay_url) return relay;
  }
  return std::nullopt;
}

}  // namespace

runtime::Task<AppResult<schema::dto::ServerView>> join_server(platform::shell::Shell& app,
                                                              p2p::state::AppState& state, std::string pasted,
                                                              JoinLimits limits) {
  auto resolved = co_await registry::resolve(state, std::move(pasted));
  if (!resolved) co_return fail(std::move(resolved).error());
  if (auto link = standard::client::invite_link(*resolved)) {
    co_return co_await standard::servers::join(state, std::move(link->instance), std::move(link->code));
  }

  // Any text that is not an invite is taken for the server's document
  // ticket: no greeter is asked and no owner pinned on that road.
  std::optional<p2p::invite::JoinTicket> invite;
  std::string ticket;
  if (!p2p::invite::looks_like(*resolved)) {
    ticket = std::move(*resolved);
  } else {
    auto decoded = p2p::invite::decode(*resolved);
    if (!decoded) co_return fail(std::move(decoded).error());
    invite = *std::move(decoded);
    // servers.json that cannot be read names no server.
    const auto known = state.known_servers();
    // Checked before any greeter is asked, so an invite to a server already listed is not
    // redeemed. When the list cannot be read, the join goes on.
    if (known && std::find(known->begin(), known->end(), invite->namespace_id) != known->end())
      co_return fail("you are already in that server");
    events::emit_join_progress(app, JoinStage::kAsking);
    auto redeemed = co_await p2p::joining::redeem(state, *invite, limits.redeem);
    if (!redeemed) co_return fail(std::move(redeemed).error());
    ticket = *std::move(redeemed);
  }

  events::emit_join_progress(app, JoinStage::kDialling);
  auto imported = p2p::invite::import_ticket(state.node(), ticket);
  if (!imported) co_return fail(std::move(imported).error().context("joining server"));
  events::emit_join_progress(app, JoinStage::kCarrier);
  const NamespaceId ns = imported->doc.id();
  const std::string ns_text = ns.to_string();
  // Must be worked out before the peers are moved into the sync task below; afterwards the list
  // could no longer be relied on.
  const std::optional<std::string> relay = way_in(imported->peers, invite);

  bool pinned = false;
  // The owner is pinned only when the invite names one and the imported document is the very
  // server the invite names. It happens before syncing starts and before any metadata is waited
  // for.
  if (invite && invite->owner && ns_text == invite->namespace_id) {
    if (auto set = state.remember_invited_server(ns_text, *invite->owner); !set) co_return fail(std::move(set).error());
    pinned = true;
  }
  const auto executor = co_await runtime::current_executor();
  // Without a context no sync task is started, yet the wait below still runs and can succeed if
  // the metadata is already readable.
  if (auto ctx = p2p::sync::Context::of(app, executor))
    p2p::sync::spawn_message_sync_task(*ctx, ns, std::move(imported->peers));
  events::emit_join_progress(app, JoinStage::kNegotiating);

  auto meta = co_await wait_for_server_meta(state, ns, limits.meta);
  // A read error and a timeout are undone in the same way, by stopping the sync task and leaving
  // the content; they differ only in the error returned.
  if (!meta || !*meta) {
    state.stop_sync_task(ns_text);
    p2p::content::leave(state, ns);
    // Only the record the pin made is taken back; a failure leaves it.
    if (pinned) static_cast<void>(state.forget_server(ns_text));
    if (!meta) co_return fail(std::move(meta).error());
    co_return fail(kMetaTimedOut);
  }
  const schema::ServerMeta& found = **meta;
  events::emit_join_progress(app, JoinStage::kSyncing);

  // Joining always writes the plain member role, under a key made from this account's id.
  const std::string entry = formats::json::write(own_member_entry(state, schema::MemberRole::member, schema::now_millis()));
  auto written = imported->doc.set_bytes(state.node().identity().author().id(),
                                         as_bytes(schema::member_key(state.account_id())), as_bytes(entry));
  if (!written) co_return fail(std::move(written).error().context("writing member entry"));
  if (auto remembered = state.remember_server(ns_text, found.owner_node_id); !remembered)
    co_return fail(std::move(remembered).error());
  if (auto named = state.remember_server_name(ns_text, found.name); !named) co_return fail(std::move(named).error());
  if (relay) {
    if (auto kept = state.remember_server_relay(ns_text, *relay); !kept) co_return fail(std::move(kept).error());
  }
  co_await p2p::friends::publish_quietly(state);
  co_return co_await server_view(state, ns, found, "");
}

}  // namespace quor::commands::server
