/*
 * Takes each frame of an instance's stream through the same steps: check that the server belongs
 * to the instance, update the cache, then act and tell the windows. The cache comes first, so
 * whoever reads it on hearing an event finds the new state. `take` then sends the frame down one
 * of three ways: account events, a server this account was just let into, or a server it is
 * already in. `refresh` compares the instance's whole list with the registry after a reset, and
 * both it and the single events use `lost` for servers that are gone. Failed requests are logged
 * here and not passed back to the stream.
 */
#include "src/standard/handle.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "core/standard_event.h"
#include "core/standard_records.h"
#include "platform/shell/shell.h"
#include "src/error.h"
#include "src/events.h"
#include "src/logging.h"
#include "src/p2p/state/state.h"
#include "src/standard/call.h"
#include "src/standard/client.h"
#include "src/standard/conversations.h"
#include "src/standard/convert.h"
#include "src/standard/direct.h"
#include "src/standard/keys.h"
#include "src/standard/live.h"
#include "src/standard/seal.h"
#include "src/standard/servers.h"
#include "src/standard/signed_in.h"
#include "src/standard/standard.h"
#include "src/standard/stream.h"

namespace quor::standard::stream {
namespace {

namespace cs = core::standard;
namespace ev = cs::event;
using platform::runtime::Task;

constexpr std::string_view kHandlerLog = "quor::standard::stream";

// Sends to the windows when there are any; an event nobody can hear is dropped.
template <class Emit>
void tell(const p2p::state::AppState& state, Emit&& emit) {
  if (auto app = state.standard().app()) emit(*app);
}

// Events that name no server: they concern this account itself.
void take_account_event(p2p::state::AppState& state, const std::string& instance, const cs::Event& event) {
  // Checks one event type after another; at most one matches, and an event of another type does
  // nothing.
  if (const auto* record = std::get_if<cs::Friend>(&event)) {
    conversations::friend_changed(state, instance, *record);
  } else if (const auto* ended = std::get_if<ev::FriendRemoved>(&event)) {
    conversations::friend_gone(state, instance, ended->account);
  } else if (const auto* seen = std::get_if<ev::Presence>(&event)) {
    conversations::presence(state, instance, seen->account, seen->online);
  } else if (const auto* direct = std::get_if<ev::DirectMessageChanged>(&event)) {
    // The message is opened first, and the windows hear nothing when there is no view to show.
    if (auto view = conversations::open(state, direct->with, direct->message)) {
      tell(state, [&](auto& app) { events::emit_direct_message(app, direct->with, *view); });
    }
  } else if (const auto* gone = std::get_if<ev::DirectMessageDeleted>(&event)) {
    tell(state, [&](auto& app) { events::emit_dm_message_deleted(app, gone->with, gone->message_id); });
  } else if (const auto* reacted = std::get_if<ev::DirectReactionChanged>(&event)) {
    tell(state, [&](auto& app) { events::emit_dm_reactions_changed(app, reacted->with); });
  }
}

// A "member" event about this account for a server it did not know: it was
// just let in, so the server is fetched and taken up.
Task<void> take_up(p2p::state::AppState& state, const std::string& instance, const cs::ServerId& server,
                   const cs::Member& member) {
  // The event holds the member but not the server's details, so these are read from the instance.
  client::Call call{.method = "GET", .instance = instance, .path = client::server_path(server)};
  auto fetched = co_await client::send_signed_in<cs::Server>(state, std::move(call));
  if (fetched) {
    const auto executor = co_await platform::runtime::current_executor();
    const auto view = servers::take(executor, state, instance, std::move(*fetched));
    tell(state, [&](auto& app) { events::emit_server_updated(app, view); });
  } else {
    logging::warn(kHandlerLog, "a server this account was let into could not be read",
                  {{"server", server.as_str()}, {"failure", error::AppError::from(fetched.error()).display()}});
  }
  // Sent whether or not the read worked, and after the server's own event, so the windows hear of
  // the server before its member.
  tell(state, [&](auto& app) { events::emit_member_updated(app, server.as_str(), convert::member(member)); });
}

Task<void> take_message(p2p::state::AppState& state, const ServerRecord& record, const cs::Message& message) {
  auto opened = co_await seal::open_message(state, record, message);
  // Content this device cannot open stays in the cache as it came.
  if (!opened) co_return;
  // Done while `opened` is still whole; the conversion below moves its content away.
  seal::remember_files(state, record.id, opened->channel_id, opened->attachments);
  // An edited message arrives as the same kind of event as a new one. One with an edit time is
  // passed on as backfill, one without as a plain arrival.
  const bool backfill = opened->edited_at.has_value();
  // Copied out because `opened` is moved from on the next line.
  const std::string channel = opened->channel_id;
  const auto view = convert::message(std::move(*opened));
  tell(state, [&](auto& app) { events::emit_message_received(app, record.id.as_str(), channel, view, backfill); });
}

// The channel as this device can read it now.
Task<void> announce_channel(p2p::state::AppState& state, const ServerRecord& record, const cs::Channel& channel) {
  // Built anew on each call, so announcing a channel again after its keys arrive shows what has
  // become readable.
  auto view = co_await seal::check_channel(state, record, channel);
  tell(state, [&](auto& app) { events::emit_channel_created(app, record.id.as_str(), view); });
}

Task<void> take_channel_keys(p2p::state::AppState& state, const ServerRecord& record, const ev::ChannelKeys& keys) {
  // Keys given only to other accounts change nothing on this device.
  if (std::ranges::find(keys.accounts, state.account_id()) == keys.accounts.end()) co_return;
  auto refreshed = co_await seal::refresh(state, record);
  if (!refreshed) {
    logging::debug(kHandlerLog, "could not fetch keys this account was given",
                   {{"server", record.id.as_str()}, {"failure", error::AppError::from(refreshed.error()).display()}});
  }
  // The event carries the channel's id alone, so the channel itself comes from the cache. This
  // runs even when the refresh failed; a channel the cache does not hold is not announced.
  for (const auto& channel : state.standard().cache().channels(record.id)) {
    if (channel.id == keys.channel_id) {
      co_await announce_channel(state, record, channel);
      break;
    }
  }
}

// Starts a hand-out or rotation that the stream does not wait for.
Task<void> keys_later(p2p::state::AppState& state, const ServerRecord& record, KeyWork work) {
  const auto executor = co_await platform::runtime::current_executor();
  // The work gets shared ownership of the state, as it goes on after this call and must not
  // outlive what it uses.
  keys_in_background(executor, state.shared_from_this(), record, work);
}

// An event about a server this account knows and is still in.
Task<void> take_server_event(p2p::state::AppState& state, const std::string& instance, const ServerRecord& record,
                             const cs::Event& event) {
  // Refers into `record`, which `take` keeps alive until this coroutine is done.
  const std::string& ns = record.id.as_str();
  if (const auto* server = std::get_if<cs::Server>(&event)) {
    const auto view = convert::server(*server, instance, false);
    tell(state, [&](auto& app) { events::emit_server_updated(app, view); });
  } else if (std::holds_alternative<ev::ServerDeleted>(event)) {
    lost(state, instance, record.id);
  } else if (const auto* channel = std::get_if<cs::Channel>(&event)) {
    co_await announce_channel(state, record, *channel);
    // Other members need the key of a private channel before they can read it. The hand-out runs
    // in the background, so the stream's next frames do not wait for it.
    if (channel->is_private) co_await keys_later(state, record, KeyWork::kHandOut);
  } else if (const auto* member = std::get_if<cs::Member>(&event)) {
    // Another member may be new and lack keys. An event about this account itself starts no
    // hand-out.
    if (member->account != state.account_id()) co_await keys_later(state, record, KeyWork::kHandOut);
    tell(state, [&](auto& app) { events::emit_member_updated(app, ns, convert::member(*member)); });
  } else if (const auto* removed = std::get_if<ev::MemberRemoved>(&event)) {
    // If this account was removed, the server is lost to it. If it was someone else, the keys are
    // rotated, so that the keys the removed account holds do not open what is sealed under the new
    // ones.
    if (removed->account == state.account_id()) {
      lost(state, instance, record.id);
    } else {
      co_await keys_later(state, record, KeyWork::kRotate);
    }
    tell(state, [&](auto& app) { events::emit_member_removed(app, ns, removed->account); });
  } else if (const auto* message = std::get_if<cs::Message>(&event)) {
    co_await take_message(state, record, *message);
  } else if (const auto* deleted = std::get_if<ev::MessageDeleted>(&event)) {
    tell(state, [&](auto& app) { events::emit_message_deleted(app, ns, deleted->channel_id, deleted->message_id); });
  } else if (const auto* reaction = std::get_if<ev::ReactionChanged>(&event)) {
    tell(state, [&](auto& app) {
      events::emit_reactions_changed(app, ns, reaction->reaction.channel_id, reaction->reaction.message_id);
    });
  } else if (const auto* keys = std::get_if<ev::ChannelKeys>(&event)) {
    co_await take_channel_keys(state, record, *keys);
  } else if (const auto* seen = std::get_if<ev::Presence>(&event)) {
    // Goes on only when `set_online` answers true; otherwise the windows are told nothing. They
    // get the whole list of connected devices and not just the one that changed.
    if (!state.standard().live().set_online(ns, seen->account, seen->online)) co_return;
    const std::vector<std::string> devices = call::connected(state, record);
    tell(state, [&](auto& app) { events::emit_peer_connectivity_changed(app, ns, devices, {}); });
  } else if (const auto* room = std::get_if<cs::Room>(&event)) {
    state.standard().live().put_room(ns, *room);
    tell(state, [&](auto& app) { events::emit_presence_changed(app, ns); });
  }
}

}  // namespace

Task<void> take(p2p::state::AppState& state, const std::string& instance, const cs::Frame& frame) {
  auto& standard = state.standard();
  // Stays empty both for a frame that names no server and for a server the registry does not know;
  // the code below tells the two apart by `frame.server`.
  const auto record = frame.server ? standard.registry().server(*frame.server) : std::nullopt;
  // Must come before the cache is touched, as `apply` would otherwise write this instance's data
  // into the other one's server.
  if (record && record->instance != instance) {
    logging::warn(kHandlerLog, "an event about another instance's server was dropped",
                  {{"instance", instance}, {"server", frame.server->as_str()}});
    co_return;
  }
  standard.cache().apply(instance, frame);
  if (!frame.server) {
    // A reset brings no details of its own, so the list of servers is read again in full.
    if (std::holds_alternative<ev::Reset>(frame.event)) {
      co_await refresh(state, instance);
    } else {
      take_account_event(state, instance, frame.event);
    }
    co_return;
  }
  // A server marked as removed counts as unknown. When this account is let in again, its member
  // event therefore goes through `take_up`, just as for a server never seen before.
  const bool known = record && !record->removed;
  const auto* member = std::get_if<cs::Member>(&frame.event);
  if (member && member->account == state.account_id() && !known) {
    co_await take_up(state, instance, *frame.server, *member);
    co_return;
  }
  if (!known) co_return;  // the cache alone hears of it
  // `record` holds a value here, because `known` is true only when it does.
  co_await take_server_event(state, instance, *record, frame.event);
}

void lost(p2p::state::AppState& state, const std::string& instance, const cs::ServerId& server) {
  auto& standard = state.standard();
  // `mark_removed` decides whether the windows are told, so losing the same server twice, say by
  // an event and then by a refresh, gives one notice.
  if (standard.registry().mark_removed(server)) {
    tell(state, [&](auto& app) { events::emit_server_access_lost(app, server.as_str()); });
  }
  // Runs after the mark and on every call, even when the server was already marked.
  stop_if_idle(standard, instance);
}

Task<void> refresh(p2p::state::AppState& state, const std::string& instance) {
  client::Call call{.method = "GET", .instance = instance, .path = "/v1/servers"};
  auto listed = co_await client::send_signed_in<std::vector<cs::Server>>(state, std::move(call));
  // Leaves everything as it was. Treating a failed read as an empty list would mark all of this
  // instance's servers as lost.
  if (!listed) {
    logging::warn(kHandlerLog, "could not read again what an instance holds",
                  {{"instance", instance}, {"failure", error::AppError::from(listed.error()).display()}});
    co_return;
  }
  auto& standard = state.standard();
  for (const auto& record : standard.registry().servers()) {
    // Servers of other instances are never in this list, so without the check they would be taken
    // for lost. With A and B recorded here and B and C listed, A is lost while B and C are
    // recorded below.
    if (record.instance != instance || record.removed) continue;
    const bool still = std::ranges::any_of(*listed, [&](const cs::Server& s) { return s.id == record.id; });
    if (!still) lost(state, instance, record.id);
  }
  for (const auto& server : *listed) {
    // Registry and cache are both filled before the windows are told.
    standard.registry().add_server(server.id, instance);
    standard.cache().put_server(server);
    const auto view = convert::server(server, instance, false);
    tell(state, [&](auto& app) { events::emit_server_updated(app, view); });
  }
}

}  // namespace quor::standard::stream
