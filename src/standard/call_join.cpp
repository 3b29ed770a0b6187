/*
 * Takes this device from any call it is in to a live room of a Standard server. The room is chosen
 * first, then the old call is left, and only then come sign-in, the media node's address, the
 * connection and the audio, each step needing the one before to succeed. The connection ends up
 * with the voice engine, which opens the call over it. The room as the instance answered it goes
 * into the live state, and from there on its id and name are the ones used.
 */
#include "src/standard/call_join.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/claim.h"
#include "core/public_key.h"
#include "core/schema.h"
#include "core/standard.h"
#include "core/unicode.h"
#include "formats/standard_records.h"
#include "platform/net/endpoint.h"
#include "platform/net/host_port.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/node.h"
#include "src/p2p/profile.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/forward.h"
#include "src/p2p/voice/voice.h"
#include "src/standard/call.h"
#include "src/standard/client.h"
#include "src/standard/live.h"
#include "src/standard/send.h"
#include "src/standard/sign_in.h"
#include "src/standard/standard.h"
#include "src/tray.h"

namespace quor::standard::call {

namespace cs = core::standard;
namespace net = platform::net;
namespace rt = platform::runtime;
using core::claim::LiveChannel;
using rt::Task;

namespace {

// Bounds the whole dial in `reach_media`, and is also the mark from which a failed dial counts as
// silence there.
constexpr std::chrono::seconds kMediaAnswerLimit{10};

// The room the join goes to: a live room, a voice channel, or a new room.
error::AppResult<LiveChannel> choose_room(const p2p::state::AppState& state, const ServerRecord& server,
                                          const std::vector<cs::Room>& rooms,
                                          const std::optional<std::string>& room_id,
                                          const std::optional<std::string>& name) {
  // Without an id a new room is made up here, under a random id and with this account as host. The
  // name is trimmed only for the test: a name of two spaces gives the default name, while " Tea "
  // is kept with its spaces.
  if (!room_id) {
    const bool named = name && !core::trim_white_space(*name).empty();
    return LiveChannel{core::schema::random_id(), named ? *name : next_room_name(rooms), state.account_id()};
  }
  // Live rooms are searched before the channels, so an id found in both gives the room with the
  // host it already has, not this account.
  for (const auto& room : rooms) {
    if (room.id == *room_id) return LiveChannel{room.id, room.name, room.host};
  }
  // The channels come from the cache, without asking the instance: a voice channel that is not
  // cached ends in the error below.
  for (const auto& channel : state.standard().cache().channels(server.id)) {
    if (channel.id != *room_id) continue;
    if (channel.kind != core::schema::ChannelKind::voice) return fail(Error("'" + channel.name + "' is a text channel"));
    return LiveChannel{channel.id, channel.name, state.account_id()};
  }
  return fail(Error("that room is not there any more"));
}

// The instance's media node, asked for once per run.
Task<error::AppResult<cs::Media>> media_of(p2p::state::AppState& state, const std::string& instance) {
  auto& live = state.standard().live();
  if (auto known = live.media(instance)) co_return std::move(*known);
  client::Call call{.method = "GET", .instance = instance, .path = "/v1/instance"};
  auto described = co_await client::send<cs::Instance>(state.standard().http(), std::move(call));
  if (!described) co_return fail(error::AppError::from(std::move(described).error()));
  const std::string host(client::host_of(instance));
  // Only a media node that was found is remembered. After a failed request or an instance without
  // calls, the next join asks again.
  if (!described->media) co_return fail(Error(host + " does not carry calls"));
  live.remember_media(instance, *described->media);
  co_return std::move(*described->media);
}

// Every address the names resolve to, one name after another; those that do
// not resolve are passed over.
Task<std::vector<net::SocketAddr>> resolve_all(const std::vector<std::string>& addrs) {
  const auto executor = co_await rt::current_executor();
  std::vector<net::SocketAddr> found;
  for (const auto& addr : addrs) {
    const auto parts = net::split_host_port(addr);
    if (!parts) continue;
    boost::asio::ip::udp::resolver resolver(executor);
    auto [ec, results] =
        co_await resolver.async_resolve(parts->host, parts->port, boost::asio::as_tuple(rt::use_task));
    if (ec) continue;
    // One name can give several addresses, such as IPv4 and IPv6, and all of them are offered to
    // the dial.
    for (const auto& result : results) found.push_back(result.endpoint());
  }
  co_return found;
}

// A connection to the instance's media node.
Task<error::AppResult<net::Connection>> reach_media(p2p::state::AppState& state, const std::string& instance,
                                                    const cs::Media& media) {
  const std::string host(client::host_of(instance));
  // The key is checked before any name is looked up, so an unreadable one fails without waiting
  // for the resolver.
  auto node = core::parse_public_key(media.endpoint);
  if (!node) co_return fail(Error(host + " gave a call address that is not one"));
  auto found = co_await resolve_all(media.addrs);
  if (found.empty()) co_return fail(Error("could not find where " + host + " carries calls"));
  net::NodeAddr addr{*node, std::nullopt, std::move(found)};
  // Taken before the dial is started, so that the time measured below covers all of it.
  const auto began = std::chrono::steady_clock::now();
  auto dialling = state.node().endpoint().connect(std::move(addr), std::string(cs::kMediaProtocol));
  auto dialled = co_await rt::timeout(kMediaAnswerLimit, std::move(dialling));
  // The transport gives up a handshake after the same 10 s: a failure that
  // came only then is the same silence, whichever timer fired first.
  const bool silent = !dialled || (!*dialled && std::chrono::steady_clock::now() - began >= kMediaAnswerLimit);
  // There are two layers of failure: an empty outer result means the timer here ran out, an inner
  // error comes from the dial itself. An inner error after 2 s is reported below with its own
  // message, one after 10 s counts as no answer.
  if (silent) {
    co_return fail(Error(host + "'s calls did not answer; its UDP port may be closed, or this network may block UDP"));
  }
  if (!*dialled) {
    co_return fail(Error("could not reach " + host + "'s calls (" + dialled->error().message() +
                         "); its UDP port may be closed"));
  }
  // Both layers were checked above, so the two dereferences are sound only in this place, after
  // those returns.
  co_return std::move(**dialled);
}

}  // namespace

Task<error::AppResult<std::vector<core::schema::dto::VoiceParticipant>>> join(platform::shell::Shell& app,
                                                                              p2p::state::AppState& state,
                                                                              ServerRecord server,
                                                                              std::optional<std::string> room_id,
                                                                              std::optional<std::string> name) {
  const std::string ns = server.id.as_str();
  // `refresh_rooms` takes its record by value, and `server` is still needed after it, so a copy is
  // handed over.
  ServerRecord for_rooms = server;
  const std::vector<cs::Room> rooms = co_await refresh_rooms(state, std::move(for_rooms));
  auto room = choose_room(state, server, rooms, room_id, name);
  if (!room) co_return fail(std::move(room).error());
  auto& voice = state.voice();
  const auto current = voice.current();
  // Being in the chosen room already is a success that touches neither the call nor the network.
  // Both ids are compared, as the channel id alone does not say which server it belongs to.
  if (current.namespace_id == ns && current.channel_id == room->id) co_return voice.participants(ns, room->id);
  // The old call ends only after a room was chosen, so an id that is gone leaves it running. A
  // failure in a later step does not bring it back.
  if (current.channel_id) {
    voice.leave();
    // Peers of a peer-to-peer server see this device go.
    if (current.namespace_id && !cs::ServerId::is_standard(*current.namespace_id)) {
      co_await p2p::profile::propagate_status(state, current.namespace_id);
    }
  }
  std::optional<std::string> no_signup_code;
  // The session itself is not used further down; the call only makes sure that signing in works
  // before the media node is sought.
  auto session = co_await client::sign_in(state, server.instance, std::move(no_signup_code));
  if (!session) co_return fail(error::AppError::from(std::move(session).error()));
  auto media = co_await media_of(state, server.instance);
  if (!media) co_return fail(std::move(media).error());
  auto carrier = co_await reach_media(state, server.instance, *media);
  if (!carrier) co_return fail(std::move(carrier).error());
  // Audio starts once the connection stands, so the failures above have none to stop. The one
  // failure after this point has to stop it.
  auto audio = co_await voice.start_audio();
  if (!audio) co_return fail(std::move(audio).error());
  // Not as a VPS carries it: the instance is the only way to the room, so
  // losing it ends the call, and the room is as the instance answers it.
  auto joined = co_await p2p::voice::forward::open_call_control(voice.shared_from_this(), ns, *room,
                                                                std::move(*carrier), false);
  if (!joined) {
    voice.stop_audio();
    co_return fail(std::move(joined).error());
  }
  // Both are copied out because the next statement moves the room away, and they are needed after
  // it.
  const std::string joined_id = joined->id;
  const std::string joined_name = joined->name;
  state.standard().live().put_room(ns, *std::move(joined));
  // The label needs the server's name, which only the cache is asked for; if it is not there, the
  // name is left empty and the join still succeeds.
  const auto cached = state.standard().cache().server(server.id);
  state.set_voice_label(std::pair(cached ? cached->name : std::string(), joined_name));
  run::voice_state_changed(app);  // the tray with it
  co_return voice.participants(ns, joined_id);
}

}  // namespace quor::standard::call
