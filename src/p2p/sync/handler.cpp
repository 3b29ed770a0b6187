#include "src/p2p/sync/handler.h"

#include <memory>
#include <string>
#include <utility>

#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/runtime/spawn.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/key_repair.h"
#include "src/p2p/sync/members.h"
#include "src/p2p/sync/messages.h"
#include "src/p2p/sync/server_view.h"

namespace quor::p2p::sync {

namespace schema = core::schema;

namespace {

Task<bool> handle_server_meta(const Context& ctx, const NamespaceId& ns, const Entry& entry) {
  if (entry.is_empty()) co_return true;  // taken back: the metadata before it still counts
  auto bytes = co_await entry_content(ctx, entry);
  if (!bytes) {
    logging::warn(kTarget, "server meta content not available yet, will retry", {{"err", bytes.error().chain()}});
    co_return false;
  }
  auto meta = formats::json::read<schema::ServerMeta>(ByteView(*bytes));
  if (!meta) {
    logging::warn(kTarget, "failed to decode server meta", {{"err", meta.error().chain()}});
    co_return true;
  }
  const bool accepted = co_await authority::accept_server_meta(*ctx.state, ns, *meta, entry.author.to_string(),
                                                               authority::dated(entry.timestamp));
  if (accepted) co_await publish_server_view(ctx, ns, *meta);
  co_return true;
}

Task<void> adopt_host(Context ctx, NamespaceId ns) {
  const bool changed = co_await host::adopt(ctx, ns);
  if (changed) co_await refresh_server_view(ctx, ns);
}

Task<bool> handle_host(const Context& ctx, const NamespaceId& ns, const Entry& entry) {
  // Only makes sure the binding is here: the host client reads and checks it.
  auto bytes = co_await entry_content(ctx, entry);
  if (!bytes) co_return false;
  // Checking in with a new host can wait on it for a minute; the server's
  // other entries do not.
  platform::runtime::spawn(ctx.executor, adopt_host(ctx, ns));
  co_return true;
}

void handle_reaction(const Context& ctx, const NamespaceId& ns, const Entry& entry) {
  // Added and taken back alike: the page reads the message's reactions again.
  const auto reaction = schema::parse_reaction_key(entry.key);
  const auto channel = schema::reaction_channel(entry.key);
  if (!reaction || !channel) return;
  events::emit_reactions_changed(*ctx.app, ns.to_string(), *channel, reaction->message_id);
}

bool key_is(const Entry& entry, std::string_view key) { return as_chars(entry.key) == key; }

}  // namespace

Task<Result<Bytes>> entry_content(const Context& ctx, const Entry& entry) {
  const std::shared_ptr<platform::blobs::Store>& blobs = ctx.node().stores().second;
  // A message just written or fetched is kept in memory: read there, it
  // costs no two hand-offs to the blocking pool and back.
  if (std::shared_ptr<const Bytes> held = blobs->held_body(entry.content_hash)) co_return *held;
  co_return co_await blobs->async_read(entry.content_hash);
}

Task<bool> handle_entry_as(const Context& ctx, const NamespaceId& ns, const Entry& entry, bool backfill) {
  // The order matters: "channel/c/msg/..." is a message, not channel metadata.
  if (key_is(entry, schema::kServerMetaKey)) co_return co_await handle_server_meta(ctx, ns, entry);
  if (key_is(entry, schema::kServerHostKey)) co_return co_await handle_host(ctx, ns, entry);
  if (as_chars(entry.key).starts_with("admit/")) {
    // A newly admitted member needs the keys of the private channels.
    schedule_key_repair(ctx, ns);
    co_return true;
  }
  if (auto id = schema::parse_redaction_key(entry.key)) co_return co_await handle_redaction(ctx, ns, entry, *id);
  if (auto key = schema::parse_message_key(entry.key))
    co_return co_await handle_message(ctx, ns, entry, *key, backfill);
  if (schema::parse_reaction_key(entry.key)) {
    handle_reaction(ctx, ns, entry);
    co_return true;
  }
  if (auto channel = schema::parse_channel_meta_key(entry.key))
    co_return co_await handle_channel_meta(ctx, ns, entry, *channel);
  if (auto removed = schema::parse_removed_member_key(entry.key))
    co_return co_await handle_removal(ctx, ns, entry, *removed);
  if (auto account = schema::parse_member_key(entry.key)) co_return co_await handle_member(ctx, ns, entry, *account);
  co_return true;  // hand-overs, invites, channel deletions, sealed keys: read where they are used
}

}  // namespace quor::p2p::sync
