/*
 * Runs the page's voice commands: joining, starting, renaming, listing and leaving live rooms,
 * muting, removing a device and sending video. Commands that name a server route its id first, and
 * a Standard server's calls go through its instance while a private server's are joined peer to
 * peer by join_room. There, a room is known to others through presence, so joining and leaving
 * spread the status at once and repeat the announcement in the background. The voice state holds
 * the one current call, and the voice label kept beside it follows each change.
 */
#include "src/commands/voice/voice.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "core/public_key.h"
#include "core/schema.h"
#include "core/standard.h"
#include "formats/json/record.h"
#include "formats/schema_dto.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/commands/channel.h"
#include "src/commands/voice/peer_volumes.h"
#include "src/commands/voice/video_windows.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/dm/calls.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/presence.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/p2p/sync/context.h"
#include "src/p2p/voice/voice.h"
#include "src/p2p/state/room_names.h"
#include "src/route.h"
#include "src/standard/call.h"
#include "src/standard/call_join.h"
#include "src/standard/convert.h"
#include "src/text.h"
#include "src/tray.h"

namespace quor::commands::voice {
namespace {

using namespace std::chrono_literals;
using core::claim::LiveChannel;
using p2p::state::AppState;
namespace dto = core::schema::dto;

constexpr char kTarget[] = "quor::commands::voice";
constexpr std::size_t kRoomNameLimit = 48;
// Each wait starts when the announcement before it is done, so they add up: roughly 0.75, 2.5 and
// 5 seconds after the start, plus the time the sending takes.
constexpr std::chrono::milliseconds kAnnouncementWaits[] = {750ms, 1750ms, 2500ms};
// Applies to each device asked, not to the whole move.
constexpr auto kHandOverLimit = 3s;

std::string node_text(const AppState& state) { return core::public_key_text(state.voice().node_id()); }

Reply participants_reply(const Participants& list) { return formats::json::write(list); }

// Spreads a call change at once, then announces three more times.
Task<void> spread_call_status(std::shared_ptr<AppState> state, std::string ns) {
  co_await p2p::profile::propagate_status(*state, ns);
  co_await announce_later(*state, ns);
}

// Owns the state for as long as it runs: the shared pointer lives in this coroutine's frame, while
// announce_later holds only a reference and sleeps for seconds.
Task<void> announce_later_task(std::shared_ptr<AppState> state, std::string ns) {
  co_await announce_later(*state, std::move(ns));
}

// The room `channel` names in a peer-to-peer server: a live room announced
// in presence first, else a voice channel of the server.
Task<error::AppResult<LiveChannel>> find_room(AppState& state, const platform::docs::NamespaceId& ns,
                                             std::string channel) {
  const std::string ns_text = ns.to_string();
  // A live room need not be a channel of the server, so presence is searched first; this also
  // keeps the announced name and host instead of making this account the host.
  for (const auto& live : state.live_channels(ns_text))
    if (live.id == channel) co_return LiveChannel{live.id, live.name, live.host};
  auto channels = co_await channel::list_channels_internal(state, ns);
  if (!channels) co_return std::unexpected(channels.error());
  auto it = std::find_if(channels->begin(), channels->end(), [&](const dto::ChannelView& c) { return c.id == channel; });
  if (it == channels->end()) co_return fail(Error("that room is not there any more"));
  if (it->kind != core::schema::ChannelKind::voice) co_return fail(Error("'" + it->name + "' is a text channel"));
  // No live room has this id, so the channel is opened as one with this account as its host.
  co_return LiveChannel{it->id, it->name, state.account_id()};
}

// Joins an existing room and replies with its participants. In a private server the order matters:
// the room is looked up first, so an unknown one fails before the current call is touched; then
// this account's other devices are asked to give the call up, if the page wants that; only then
// does this device join.
CommandTask join_voice(Call& c) {
  auto ns_text = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
  auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
  auto take_over = QUOR_CO_TRY(c.args.optional<bool>("takeOver"));
  auto state = QUOR_CO_TRY(app_state(c));
  auto routed = QUOR_CO_TRY(route::server(*state, ns_text));
  // The instance carries a Standard server's calls; nothing is taken over.
  if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
    // An id without a name asks to join a room that exists; start_live_channel passes the reverse,
    // a name without an id, for a new one.
    std::optional<std::string> room_id = std::move(channel);
    std::optional<std::string> no_name;
    auto joined = co_await standard::call::join(c.shell, *state, on->record, std::move(room_id), std::move(no_name));
    if (!joined) co_return fail(std::move(joined).error());
    co_return participants_reply(*joined);
  }
  auto ns = QUOR_CO_TRY(std::move(routed).as_private());
  auto room = co_await find_room(*state, ns, channel);
  if (!room) co_return std::unexpected(room.error());
  if (take_over.value_or(false)) co_await move_call_here(*state, ns_text, channel);
  auto joined = co_await join_room(c.shell, *state, ns_text, *std::move(room));
  if (!joined) co_return std::unexpected(joined.error());
  const auto executor = co_await platform::runtime::current_executor();
  // The check on the call partner needs a sync context for the executor this coroutine runs on;
  // without one it is skipped and the join still counts.
  if (auto ctx = p2p::sync::Context::of(c.shell, executor)) co_await p2p::dm::end_call_if_partner_left(*ctx, ns_text);
  run::voice_state_changed(c.shell);
  co_return participants_reply(*joined);
}

// Opens a new room and joins it. Nothing is stored for the room in a private server: it is an id,
// a name and a host that others learn of once join_room spreads the status.
CommandTask start_live_channel(Call& c) {
  auto ns_text = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
  auto name = QUOR_CO_TRY(c.args.optional<std::string>("name"));
  // A missing name comes out as an empty string. The private branch replaces that with a default
  // name, the Standard branch hands the empty string on.
  auto cleaned = QUOR_CO_TRY(clean_room_name(std::move(name)));
  auto state = QUOR_CO_TRY(app_state(c));
  const auto routed = QUOR_CO_TRY(route::server(*state, ns_text));
  if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
    std::optional<std::string> new_room;
    std::optional<std::string> room_name = std::move(cleaned);
    auto joined = co_await standard::call::join(c.shell, *state, on->record, std::move(new_room), std::move(room_name));
    if (!joined) co_return fail(std::move(joined).error());
    co_return participants_reply(*joined);
  }
  LiveChannel room{core::schema::random_id(), cleaned.empty() ? next_room_name(*state, ns_text) : cleaned,
                   state->account_id()};
  auto joined = co_await join_room(c.shell, *state, ns_text, std::move(room));
  if (!joined) co_return std::unexpected(joined.error());
  run::voice_state_changed(c.shell);
  co_return participants_reply(*joined);
}

CommandTask rename_live_channel(Call& c) {
  auto name = QUOR_CO_TRY(c.args.get<std::string>("name"));
  auto cleaned = QUOR_CO_TRY(clean_room_name(std::move(name)));
  auto state = QUOR_CO_TRY(app_state(c));
  auto& voice = state->voice();
  const auto call = voice.current();
  const auto room = voice.current_room();
  if (!call.namespace_id || !room) co_return fail(Error("you are not in a live channel"));
  const std::string ours = state->account_id();
  if (core::standard::ServerId::is_standard(*call.namespace_id)) {
    if (room->host != ours) co_return fail(Error("only whoever started this room can rename it"));
    voice.rename_room(cleaned);
    auto label = state->voice_label();
    // Only the room half of the label changes; the server name is carried over, or left empty when
    // there was no label.
    state->set_voice_label(std::pair(label ? label->first : std::string(), cleaned));
    run::refresh_tray(c.shell);
    co_return std::string("null");
  }
  if (effective_host(*state, *call.namespace_id, *room) != ours)
    co_return fail(Error("only whoever started this room can rename it"));
  // The two differ only when the recorded host has left and this account stands in. It becomes the
  // recorded host before the rename, so the status spread below goes out with both changes made.
  if (room->host != ours) voice.host_room(ours);
  voice.rename_room(cleaned);
  if (auto ns = platform::docs::NamespaceId::parse(*call.namespace_id)) {
    auto meta = co_await server::read_server_meta(*state, *ns);
    // A failed read or a missing record costs only the server name in the label; the rename itself
    // stands.
    std::string server_name = meta && *meta ? (*meta)->name : std::string();
    state->set_voice_label(std::pair(std::move(server_name), cleaned));
    run::refresh_tray(c.shell);
  }
  co_await p2p::profile::propagate_status(*state, *call.namespace_id);
  co_return std::string("null");
}

dto::DeviceView device_view(const p2p::state::DevicePresence& p) {
  return {.account_id = p.account, .node_id = p.device, .mobile = p.mobile, .device_name = p.device_name};
}

// Lists a server's live rooms with accounts and devices. A Standard server's rooms are refreshed
// and converted as they are. For a private server, what presence says about others is combined
// with what the local voice state says about this device, so the page sees its own join or leave
// without waiting for presence to catch up.
CommandTask list_live_channels(Call& c) {
  auto ns_text = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
  auto state = QUOR_CO_TRY(app_state(c));
  const auto routed = QUOR_CO_TRY(route::server(*state, ns_text));
  if (const auto* on = std::get_if<route::Server::Standard>(&routed.value())) {
    const std::vector<core::standard::Room> rooms = co_await standard::call::refresh_rooms(*state, on->record);
    std::vector<dto::LiveChannelView> views;
    for (const auto& room : rooms) views.push_back(standard::convert::live_channel(room));
    co_return formats::json::write(views);
  }
  auto groups = state->live_channels(ns_text);
  const auto call = state->voice().current();
  const auto room = state->voice().current_room();
  const std::string ours = state->account_id();
  // False outside a call too, since an empty namespace id equals no text.
  const bool here = call.namespace_id == ns_text && room;
  // A room just started is listed before any claim about it came back.
  if (here) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.id == room->id; });
    if (it != groups.end()) {
      // Presence may know the room but not yet that this account is in it. The account is added
      // once and the list put back in order.
      if (std::find(it->accounts.begin(), it->accounts.end(), ours) == it->accounts.end()) {
        it->accounts.push_back(ours);
        std::sort(it->accounts.begin(), it->accounts.end());
      }
      // The list holds at least this account by now, which the dereference relies on. The host is
      // worked out again because adding the account may change who stands in.
      it->host = *p2p::state::stand_in_host(room->host, it->accounts);
    } else {
      const std::vector<std::string> only{ours};
      groups.push_back({room->id, room->name, *p2p::state::stand_in_host(room->host, only), only});
    }
    // A room appended above would otherwise sit last whatever its name. Rooms of the same name are
    // ordered by id, so they do not swap places between two listings.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  }
  const std::string self = node_text(*state);
  std::vector<dto::LiveChannelView> views;
  for (const auto& group : groups) {
    dto::LiveChannelView view{.id = group.id, .name = group.name, .host = group.host, .participants = group.accounts};
    // This device is left out of what presence reports and added below from the current call
    // instead. It is therefore listed once, and a claim that outlives the call does not keep it in
    // a room it has left.
    for (const auto& occupant : state->live_channel_occupants(ns_text, group.id))
      if (occupant.device != self) view.devices.push_back(device_view(occupant));
    if (call.namespace_id == ns_text && call.channel_id == group.id)
      view.devices.push_back({.account_id = ours, .node_id = self, .mobile = false,
                              .device_name = state->device_cert().device_name});
    // Groups the devices of one account together and fixes their order, with this device placed
    // among the rest rather than last.
    std::sort(view.devices.begin(), view.devices.end(), [](const auto& a, const auto& b) {
      return std::tie(a.account_id, a.node_id) < std::tie(b.account_id, b.node_id);
    });
    views.push_back(std::move(view));
  }
  co_return formats::json::write(views);
}

CommandTask set_voice_muted(Call& c) {
  bool muted = QUOR_CO_TRY(c.args.get<bool>("muted"));
  QUOR_CO_TRY(app_state(c))->voice().set_muted(muted);
  run::voice_state_changed(c.shell);
  co_return std::string("null");
}

// Replies with an array of server id, channel id and mute flag, in that order, or with null when
// either id is missing. The page has to read it by position.
CommandTask current_voice_channel(Call& c) {
  const auto call = QUOR_CO_TRY(app_state(c))->voice().current();
  if (!call.namespace_id || !call.channel_id) co_return std::string("null");
  formats::json::Writer w;
  w.begin_array();
  w.string(*call.namespace_id);
  w.string(*call.channel_id);
  w.boolean(call.muted);
  w.end_array();
  co_return std::move(w).take();
}

CommandTask list_voice_participants(Call& c) {
  auto ns_text = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
  auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
  auto state = QUOR_CO_TRY(app_state(c));
  // The result is dropped: the lookup is here so that a server id it refuses ends the command with
  // an error rather than a participant list.
  QUOR_CO_TRY(route::server(*state, ns_text));
  co_return participants_reply(state->voice().participants(ns_text, channel));
}

// Asks for a device to be taken out of a call. In a private server the caller must not have been
// removed and must be allowed to administer it, which needs the server's record to be readable;
// these checks come before the device id is even parsed.
CommandTask remove_from_voice(Call& c) {
  auto ns_text = QUOR_CO_TRY(c.args.get<std::string>("namespaceId"));
  auto channel = QUOR_CO_TRY(c.args.get<std::string>("channelId"));
  auto node = QUOR_CO_TRY(c.args.get<std::string>("nodeId"));
  auto state = QUOR_CO_TRY(app_state(c));
  auto route = QUOR_CO_TRY(route::server(*state, ns_text));
  if (auto* p2p_server = std::get_if<route::Server::Private>(&route.value())) {
    const auto ns = p2p_server->namespace_id;
    auto refused = co_await server::refuse_if_removed(*state, ns);
    if (!refused) co_return std::unexpected(refused.error());
    auto meta = co_await server::read_server_meta(*state, ns);
    if (!meta) co_return std::unexpected(meta.error());
    if (!*meta) co_return fail(Error("server not found"));
    const bool may = co_await p2p::authority::may_administer(*state, ns, **meta);
    if (!may) co_return fail(error::AppError::permission_denied("only the people who run this server can do that"));
  }
  auto peer = core::parse_public_key(node);
  if (!peer) co_return fail(Error("not a device id"));
  // Compared as parsed keys rather than as text. Removing oneself is refused, since leaving also
  // clears the label and tells the others, which this path does not do.
  if (*peer == state->voice().node_id()) co_return fail(Error("leaving is the button next to the call"));
  co_await state->voice().remove_from_channel(*peer, ns_text, channel);
  co_return std::string("null");
}

CommandTask send_video_chunk(Call& c) {
  auto layer = QUOR_CO_TRY(c.args.get<std::uint8_t>("layer"));
  bool keyframe = QUOR_CO_TRY(c.args.get<bool>("keyframe"));
  auto data = QUOR_CO_TRY(c.args.get<Bytes>("data"));
  // The chunk goes on as the page encoded it; the reply is empty on success and otherwise carries
  // the error of the send.
  co_return null_reply(QUOR_CO_TRY(app_state(c))->voice().send_video(layer, keyframe, data));
}

Reply flag_reply(bool on) { return std::string(on ? "true" : "false"); }

// Through the server's VPS when it carries the call, with those it does not
// carry dialled besides; every failure on that road calls everybody directly.
Task<Status> join_carried_or_direct(AppState& state, std::string ns, LiveChannel room,
                                    std::vector<std::string> peers) {
  auto& voice = state.voice();
  std::optional<p2p::host::CallLine> line;
  // An id that does not parse, or a host that gives no line, leaves this empty and the call goes
  // direct.
  if (auto parsed = platform::docs::NamespaceId::parse(ns)) line = co_await p2p::host::dial_calls(state, *parsed);
  if (line) {
    const std::string carrier = core::public_key_text(line->host);
    std::vector<std::string> direct;
    // Picks out those the carrier will not reach. With A carried by this host, B by another and C
    // by none, B and C are dialled directly and A is not.
    for (const auto& occupant : state.live_channel_occupants(ns, room.id))
      if (occupant.carried_by != carrier) direct.push_back(occupant.device);
    // The server id and the room are passed as copies here, because the direct join below still
    // needs both if this one fails.
    auto carried = co_await voice.join_carried(ns, room, std::move(line->connection), std::move(direct));
    if (carried) co_return ok();
    logging::info(kTarget, "the server's VPS would not carry this call; calling everybody directly",
                  {{"err", carried.error().chain()}});
  }
  co_return co_await voice.join(std::move(ns), std::move(room), std::move(peers));
}

}  // namespace

// Ends the current call and tells the others. The server id is read before leaving, while the call
// still has one, and the status is spread after it, so that what goes out no longer shows the
// call.
Task<void> leave_call(platform::shell::Shell& app, AppState& state) {
  auto ns = state.voice().current().namespace_id;
  state.voice().leave();
  state.set_voice_label(std::nullopt);
  // A Standard server's id is dropped here: the status is still spread, but with no server named
  // and without the repeated announcements.
  if (ns && core::standard::ServerId::is_standard(*ns)) ns.reset();
  co_await p2p::profile::propagate_status(state, ns);
  if (ns) repeat_announcement_later(app, *ns);
  run::voice_state_changed(app);
}

// The leave for when the node is about to stop. Unlike leave_call it schedules no repeats, which
// would have no time to run; it announces once and waits until the leave has been written. Outside
// a call it does nothing.
Task<void> leave_and_announce(AppState& state) {
  const auto call = state.voice().current();
  if (!call.channel_id) co_return;
  const auto sent = state.voice().leave();
  if (call.namespace_id) co_await p2p::presence::announce_to(state, *call.namespace_id);
  // The node stops next, and a leave still on its way would die with it.
  co_await sent.written();
}

Task<void> announce_later(AppState& state, std::string ns) {
  for (auto wait : kAnnouncementWaits) {
    co_await platform::runtime::sleep(wait);
    co_await p2p::presence::announce_to(state, ns);
  }
}

void repeat_announcement_later(platform::shell::Shell& app, std::string ns) {
  auto state = app.state().get<AppState>();
  if (!state) return;
  // Taken before the call below, which moves the pointer into the task and leaves this one empty.
  auto& voice = state->voice();
  voice.spawn_background(announce_later_task(std::move(state), std::move(ns)));
}

// Trims a room name and checks its length. A missing name and one of blanks alone both give an
// empty string, which is no error here; callers that want a default must test for it.
Result<std::string> clean_room_name(std::optional<std::string> name) {
  std::string cleaned(text::trim(name.value_or("")));
  // Counted as characters, not bytes: every byte but a continuation starts one.
  const auto characters =
      std::count_if(cleaned.begin(), cleaned.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
  // Exactly 48 characters pass and 49 are refused. A name of 48 two-byte letters is 96 bytes long
  // and still passes.
  if (static_cast<std::size_t>(characters) > kRoomNameLimit)
    return fail("that name is too long — " + std::to_string(kRoomNameLimit) + " characters at most");
  return cleaned;
}

// Only rooms live at this moment count as taken, so the name of a room that has ended can come up
// again.
std::string next_room_name(const AppState& state, std::string_view ns) {
  std::vector<std::string> names;
  for (const auto& live : state.live_channels(ns)) names.push_back(live.name);
  return p2p::state::next_default_name(names);
}

// Answers who acts as host of a room: the recorded host while in it, else the first account in
// sorted order. With "carol" recorded but gone, and "bob" and our "alice" present, it is "alice".
// Clients that see the same accounts reach the same answer without asking each other.
std::string effective_host(const AppState& state, std::string_view ns, const LiveChannel& room) {
  std::vector<std::string> in_room;
  for (const auto& live : state.live_channels(ns))
    if (live.id == room.id) in_room = live.accounts;
  const std::string ours = state.account_id();
  // Our own claim may not have come back through presence yet, so this account is added by hand.
  // It also means the list is never empty when its front is taken.
  if (std::find(in_room.begin(), in_room.end(), ours) == in_room.end()) in_room.push_back(ours);
  std::sort(in_room.begin(), in_room.end());
  if (std::find(in_room.begin(), in_room.end(), room.host) != in_room.end()) return room.host;
  return in_room.front();
}

// Asks this account's other devices in the room to hand the call over to this one. They are asked
// one after another, so two silent devices can hold up the join for about six seconds. A device
// that does not answer or refuses is only logged, and the join goes ahead regardless.
Task<void> move_call_here(AppState& state, std::string ns, std::string channel) {
  const std::string ours = state.account_id();
  const std::string self = node_text(state);
  for (const auto& occupant : state.live_channel_occupants(ns, channel)) {
    if (occupant.account != ours || occupant.device == self) continue;
    auto device = core::parse_public_key(occupant.device);
    if (!device) continue;
    auto moved = co_await platform::runtime::timeout(kHandOverLimit, state.voice().hand_over(*device, ns, channel));
    // Two results are nested: the outer one is missing when the time ran out, the inner one is
    // false when the device answered in time but the hand-over failed.
    if (!moved) logging::debug(kTarget, "gave up moving the call from it", {{"device", occupant.device}});
    else if (!*moved) logging::debug(kTarget, "could not move the call from it", {{"device", occupant.device}});
  }
}

// Moves this device into a private server's room, leaving any other call first. Peers are
// gathered, the join is made, and only on success are the volumes, the label and the status
// updated. A failed join does not bring back the call that was left.
Task<error::AppResult<Participants>> join_room(platform::shell::Shell& app, AppState& state, std::string ns,
                                               LiveChannel room) {
  auto& voice = state.voice();
  const auto call = voice.current();
  // Joining the room one is already in changes nothing and answers with its participants, so a
  // repeated request does not interrupt the call.
  if (call.channel_id == room.id) co_return voice.participants(ns, room.id);
  if (call.channel_id) {
    voice.leave();
    // Only a different server has to be told of the leave here. Within the same server, the status
    // spread after the join replaces the old room with the new one.
    if (call.namespace_id && *call.namespace_id != ns) {
      co_await p2p::profile::propagate_status(state, *call.namespace_id);
      repeat_announcement_later(app, *call.namespace_id);
    }
  }
  // Those connected for the server first, then those whose claims put them
  // in the room.
  std::vector<std::string> peers = state.namespace_peer_ids(ns);
  for (auto& device : state.live_channel_devices(ns, room.id))
    if (std::find(peers.begin(), peers.end(), device) == peers.end()) peers.push_back(std::move(device));
  // Copied now, since the room itself is moved into the join and both are needed after it.
  const std::string room_id = room.id;
  const std::string room_name = room.name;
  auto joined = co_await join_carried_or_direct(state, ns, std::move(room), std::move(peers));
  if (!joined) co_return std::unexpected(error::AppError(joined.error()));
  // Has to follow the join: volumes are set on connected peers of the current call, and before it
  // there are none.
  co_await apply_peer_volumes(state);
  std::string server_name;
  if (auto parsed = platform::docs::NamespaceId::parse(ns)) {
    auto meta = co_await server::read_server_meta(state, *parsed);
    if (meta && *meta) server_name = (*meta)->name;
  }
  state.set_voice_label(std::pair(std::move(server_name), room_name));
  run::refresh_tray(app);
  // The background task outlives this call, so it gets a shared pointer of its own instead of the
  // reference passed in. The reply does not wait for the announcements, which take seconds.
  if (auto shared = app.state().get<AppState>()) {
    auto spread = spread_call_status(std::move(shared), ns);
    state.voice().spawn_background(std::move(spread));
  }
  co_return voice.participants(ns, room_id);
}

// Ties the page's command names to the functions above; the short ones are written in place.
// Commands with nothing to report reply with the text null, which the page reads as JSON.
void register_commands(Handlers& h) {
  h.add("join_voice", join_voice);
  h.add("leave_voice", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    co_await leave_call(c.shell, *state);
    co_return std::string("null");
  });
  h.add("start_live_channel", start_live_channel);
  h.add("rename_live_channel", rename_live_channel);
  h.add("list_live_channels", list_live_channels);
  h.add("set_voice_muted", set_voice_muted);
  h.add("current_voice_channel", current_voice_channel);
  h.add("list_voice_participants", list_voice_participants);
  h.add("remove_from_voice", remove_from_voice);
  h.add("start_video", [](Call& c) -> CommandTask {
    auto started = QUOR_CO_TRY(app_state(c))->voice().start_video();
    // Noted only once the camera has started, so a refused start does not take the note away from
    // the window that is sending. The label is what stop_video_of later compares when a window
    // goes.
    if (started) note_video_window(c.shell, VideoSource::kCamera, c.invocation.window);
    co_return null_reply(std::move(started));
  });
  h.add("stop_video", [](Call& c) -> CommandTask {
    QUOR_CO_TRY(app_state(c))->voice().stop_video();
    co_return std::string("null");
  });
  h.add("video_on", [](Call& c) -> CommandTask { co_return flag_reply(QUOR_CO_TRY(app_state(c))->voice().video_on()); });
  h.add("start_screen_share", [](Call& c) -> CommandTask {
    auto started = QUOR_CO_TRY(app_state(c))->voice().start_screen();
    // Kept apart from the camera's note, so that closing the window that shares the screen leaves
    // a camera sent from another window running.
    if (started) note_video_window(c.shell, VideoSource::kScreen, c.invocation.window);
    co_return null_reply(std::move(started));
  });
  h.add("stop_screen_share", [](Call& c) -> CommandTask {
    QUOR_CO_TRY(app_state(c))->voice().stop_screen();
    co_return std::string("null");
  });
  h.add("screen_share_on", [](Call& c) -> CommandTask {
    co_return flag_reply(QUOR_CO_TRY(app_state(c))->voice().screen_on());
  });
  h.add("send_video_chunk", send_video_chunk);
  // The camera needs no permission on this platform.
  h.add("prepare_camera_permission", [](Call&) -> CommandTask { co_return std::string("null"); });
}

}  // namespace quor::commands::voice
