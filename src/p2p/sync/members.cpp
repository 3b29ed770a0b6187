#include "src/p2p/sync/members.h"

#include <utility>

#include "core/schema_dto.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "formats/schema_channel.h"
#include "src/commands/server/server.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/removal.h"

namespace quor::p2p::sync {

namespace schema = core::schema;

namespace {

schema::dto::MemberView member_view(const std::string& writer, const std::string& account,
                                    const schema::MemberEntry& entry, schema::MemberRole role) {
  schema::dto::MemberView view;
  view.node_id = writer;
  view.account_id = account;
  view.devices = {writer};
  view.username = entry.username;
  view.full_name = entry.full_name;
  view.avatar_hash = entry.avatar_hash;
  view.avatar_mime = entry.avatar_mime;
  view.role = role;
  view.joined_at = entry.joined_at;
  view.status = entry.status;
  view.voice_channel = entry.voice_channel;
  return view;
}

}  // namespace

Task<bool> handle_channel_meta(const Context& ctx, const NamespaceId& ns, const Entry& entry,
                               const std::string& channel) {
  if (entry.is_empty()) co_return true;  // taken back: the channel's other entries still count
  auto server = co_await commands::server::read_server_meta(*ctx.state, ns);
  if (!server) {
    logging::warn(kTarget, "could not read server meta to validate channel", {{"err", server.error().error().chain()}});
    co_return false;
  }
  if (!*server) co_return false;  // the metadata tells who may write channels; it comes later
  auto bytes = co_await entry_content(ctx, entry);
  if (!bytes) {
    logging::warn(kTarget, "channel meta content not available yet, will retry", {{"err", bytes.error().chain()}});
    co_return false;
  }
  auto meta = formats::json::read<schema::ChannelMeta>(ByteView(*bytes));
  if (!meta) {
    logging::warn(kTarget, "failed to decode channel meta", {{"err", meta.error().chain()}});
    co_return true;
  }
  const bool runs = co_await authority::runs_server(*ctx.state, ns, **server, entry.author.to_string(), *meta,
                                                    authority::dated(entry.timestamp));
  if (runs) {
    // A private channel is read with its key, which arrives on its own.
    events::emit_channel_created(*ctx.app, ns.to_string(),
                                 schema::dto::ChannelView::from(channel, *meta, !meta->is_private));
  } else {
    logging::warn(kTarget, "ignoring channel not written by anybody running the server", {{"channel_id", channel}});
  }
  co_return true;
}

Task<bool> handle_removal(const Context& ctx, const NamespaceId& ns, const Entry& entry, const std::string& removed) {
  // An emptied removal is one taken back: the member was let in again.
  if (entry.is_empty()) co_return true;
  auto server = co_await commands::server::read_server_meta(*ctx.state, ns);
  if (!server) {
    logging::warn(kTarget, "could not read server meta to validate removal", {{"err", server.error().error().chain()}});
    co_return false;
  }
  if (!*server) co_return false;
  const schema::ServerMeta& meta = **server;
  authority::Reading reading(authority::Stores::of(ctx.node()), ns);
  const std::string founding = authority::founding_device(*ctx.state, reading, meta);
  const std::string author = entry.author.to_string();
  const auto running = co_await authority::owner_devices(reading, meta, founding);
  // A device removed before it wrote this runs the server no more.
  const auto removed_before = co_await reading.lost_standing(meta, founding);
  const bool stood = core::authority::stood_at(*removed_before, author, authority::dated(entry.timestamp));
  if (!running.contains(author) || !stood) {
    logging::warn(kTarget, "ignoring member removal by a device that does not run the server", {{"node_id", removed}});
    co_return true;
  }
  // Nobody locks the owner out of its own server, as the removals read say.
  if (removed == meta.owner_node_id || removed == meta.owner_account) co_return true;

  state::AppState& state = *ctx.state;
  const std::string ns_text = ns.to_string();
  const bool ours = removed == state.account_id() || removed == state.device_id();
  if (state.forget_presence_of(ns_text, removed)) events::emit_presence_changed(*ctx.app, ns_text);
  events::emit_member_removed(*ctx.app, ns_text, removed);
  // Whoever the removal took standing from leaves the voice room, so nobody
  // here hears or shows them any longer.
  const bool dropped = co_await voice::drop_non_members(state.voice(), ns_text);
  if (dropped) state.voice().emit_participants();
  if (ours) {
    // When this runs inside the server's own sync task, stopping it only ends
    // the task at its next wait, so the page still hears why.
    state.stop_sync_task(ns_text);
    events::emit_server_access_lost(*ctx.app, ns_text);
  }
  co_return true;
}

Task<bool> handle_member(const Context& ctx, const NamespaceId& ns, const Entry& entry, const std::string& account) {
  if (entry.is_empty()) co_return true;  // a member entry taken back announces nothing
  const std::string writer = entry.author.to_string();
  auto removed = co_await commands::server::removed_accounts(*ctx.state, ns);
  if (!removed)
    logging::warn(kTarget, "could not read removals while handling member entry",
                  {{"err", removed.error().error().chain()}});
  else if (removed->contains(account) || removed->contains(writer))
    co_return true;
  auto bytes = co_await entry_content(ctx, entry);
  if (!bytes) {
    logging::warn(kTarget, "member entry content not available yet, will retry", {{"err", bytes.error().chain()}});
    co_return false;
  }
  auto member = formats::json::read<schema::MemberEntry>(ByteView(*bytes));
  if (!member) {
    logging::warn(kTarget, "failed to decode member entry", {{"err", member.error().chain()}});
    co_return true;
  }
  if (!schema::member_claim_is_valid(account, writer, *member)) {
    logging::warn(kTarget, "ignoring member entry not signed for that member",
                  {{"member_id", account}, {"device", writer}});
    co_return true;
  }
  const auto members = co_await authority::members(*ctx.state, ns);
  const auto speaks = members.find(writer);
  if (speaks == members.end() || speaks->second != account) co_return true;
  auto server = co_await commands::server::read_server_meta(*ctx.state, ns);
  if (!server) {
    logging::warn(kTarget, "could not read server meta while handling a member entry",
                  {{"err", server.error().error().chain()}});
    co_return false;
  }
  if (!*server) co_return false;
  const auto role = co_await authority::admitted_role(*ctx.state, ns, **server, account);
  if (!role) co_return true;
  events::emit_member_updated(*ctx.app, ns.to_string(), member_view(writer, account, *member, *role));
  co_return true;
}

}  // namespace quor::p2p::sync
