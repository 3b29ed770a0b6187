/*
 * Gathers what the log, the settings, the endpoint and the server and friend records say about
 * this device and answers the page in JSON. node_status and connection_graph fill plain reply
 * records and keep nothing between calls, so each answer is a fresh snapshot. The graph is built
 * in two passes: peers are first merged by node id from the namespaces and the voice connections,
 * then the transport is asked how each is reached. The handlers look up the log and the
 * application state on each call, because either may be absent, and each decides for itself
 * whether that is an error or an empty answer.
 */
#include "src/commands/diagnostics.h"

#include <algorithm>
#include <map>

#include "core/public_key.h"
#include "formats/json/record.h"
#include "formats/replies.h"
#include "formats/update.h"
#include "platform/net/endpoint.h"
#include "platform/runtime/timeout.h"
#include "platform/shell/shell.h"
#include "src/commands/friends/dm.h"
#include "src/commands/graph_watch.h"
#include "src/commands/server/server.h"
#include "src/logging.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/presence.h"
#include "src/p2p/state/state.h"
#include "src/p2p/voice/voice.h"
#include "src/settings.h"

namespace quor::commands::diagnostics {
namespace {

namespace json = formats::json;
namespace net = platform::net;
using formats::replies::ConnectionKind;

// Null when the shell's state holds no log, so each caller has to check before using it.
std::shared_ptr<logging::Logging> running_log(Call& c) { return c.shell.state().get<logging::Logging>(); }

// Whether the endpoint reaches a home relay within `limit`.
platform::runtime::Task<bool> reaches_home_relay(net::Endpoint endpoint, std::chrono::milliseconds limit) {
  // Only whether the wait ended in time is looked at: an empty result means the limit ran out
  // first. The endpoint is a by-value parameter, so this coroutine keeps its own handle for the
  // whole wait.
  auto reached = co_await platform::runtime::timeout(limit, endpoint.home_relay_online());
  co_return reached.has_value();
}

std::vector<reply::RelayState> relay_states(const net::Endpoint& endpoint) {
  std::vector<reply::RelayState> out;
  // The empty list also makes relay_connected false in node_status, since any_of over nothing is
  // false.
  if (!endpoint.valid()) return out;
  for (auto& r : endpoint.home_relays()) out.push_back({std::move(r.url), r.connected, std::move(r.last_error)});
  return out;
}

// Sorts what the transport knows of the peer's addresses into the entry.
void describe_paths(const net::Endpoint& endpoint, reply::PeerConnection& peer) {
  // On each early return below the peer keeps the kind it came with and gains no addresses, so an
  // unknown peer still appears in the graph.
  auto id = net::parse_node_id(peer.node_id);
  if (!id || !endpoint.valid() || endpoint.is_closed()) return;
  auto known = endpoint.remote_info(*id);
  if (!known) return;
  for (auto& addr : *known) {
    // Activity is tested before the kind of address, so an inactive direct address lands among the
    // idle ones and does not make the peer count as direct.
    if (!addr.active) peer.idle_addrs.push_back(std::move(addr.text));
    else if (addr.kind == net::RemoteAddr::Kind::direct) peer.direct_addrs.push_back(std::move(addr.text));
    else peer.relay_urls.push_back(std::move(addr.text));
  }
  // One active direct address and one active relay give kMixed, and either alone gives its own
  // kind. Two idle addresses, or a known peer with no addresses, give kIdle.
  const bool direct = !peer.direct_addrs.empty(), relayed = !peer.relay_urls.empty();
  peer.kind = direct && relayed ? ConnectionKind::kMixed
              : direct          ? ConnectionKind::kDirect
              : relayed         ? ConnectionKind::kRelay
                                : ConnectionKind::kIdle;
}

}  // namespace

platform::runtime::Task<Result<reply::NodeStatus>> node_status(platform::shell::Shell& shell,
                                                               p2p::state::AppState& state,
                                                               std::chrono::milliseconds relay_wait) {
  const auto& node = state.node();
  const auto& endpoint = node.endpoint();
  const bool running = endpoint.valid() && !endpoint.is_closed();
  reply::NodeStatus status;
  std::vector<net::SocketAddr> bound;
  // Left empty when the endpoint is not running, which leaves bound_sockets empty and port_bound
  // false below.
  if (running) bound = endpoint.bound_sockets();
  for (const auto& socket : bound) status.bound_sockets.push_back(net::socket_addr_text(socket));

  // A copy taken before the first wait, so the sync host fields here and relay_url at the end
  // agree even if the settings change in between.
  const auto settings = state.settings();
  status.sync_host.enabled = settings.sync_host_enabled;
  status.sync_host.port = settings.sync_host_port;
  // Compares port numbers alone, whichever address the socket is bound to and whether or not the
  // sync host is enabled.
  status.sync_host.port_bound = std::any_of(bound.begin(), bound.end(), [&](const net::SocketAddr& s) {
    return s.port() == settings.sync_host_port;
  });
  status.sync_host.autostart_enabled = launch_on_login_enabled(shell);

  status.relays = relay_states(endpoint);
  // One connected home relay is enough. This is the state before the wait further down: if a relay
  // connects three seconds into it, relay_connected stays false while online becomes true.
  status.relay_connected =
      std::any_of(status.relays.begin(), status.relays.end(), [](const reply::RelayState& r) { return r.connected; });
  if (running) {
    const auto own = endpoint.node_addr();
    for (const auto& a : own.direct_addresses) status.direct_addrs.push_back(net::socket_addr_text(a));
    if (own.relay_url) status.relay_urls.push_back(*own.relay_url);
    status.dialable = own.is_dialable();
    // The slow step: it can hold the answer back for the full relay_wait. With the endpoint not
    // running it is skipped, and the health check goes straight on to the servers.
    status.online = co_await reaches_home_relay(endpoint, relay_wait);
  }

  // A failure here ends the whole check, whereas metadata that cannot be read costs one server
  // only its name.
  for (auto& record : QUOR_CO_TRY(state.server_records())) {
    formats::replies::ServerHealth server;
    server.connected_peers = state.namespace_peer_count(record.namespace_id);
    // The name the server's accepted metadata gives; none where the id does
    // not parse, the document holds no metadata or it cannot be read.
    if (auto ns = platform::docs::NamespaceId::parse(record.namespace_id)) {
      auto meta = co_await server::read_server_meta(state, *ns);
      if (meta && *meta) server.name = std::move((*meta)->name);
    }
    // Moved last, because the peer count and the parse above still read the id from the record.
    server.namespace_id = std::move(record.namespace_id);
    status.servers.push_back(std::move(server));
  }
  status.node_id = core::public_key_text(node.node_id());
  status.relay_url = settings.relay_url;
  co_return status;
}

Result<reply::ConnectionGraph> connection_graph(const p2p::state::AppState& state) {
  std::vector<std::string> namespaces;
  for (auto& record : QUOR_TRY(state.server_records())) namespaces.push_back(std::move(record.namespace_id));
  // Friends that cannot be read leave out their cards and conversations, and the graph is still
  // built from servers and voice.
  if (auto friends = state.friends()) {
    for (const auto& f : *friends) {
      namespaces.push_back(f.card_namespace);
      for (const auto& half : p2p::dm::both_halves(state, f.account)) namespaces.push_back(half.to_string());
    }
  }

  std::map<std::string, reply::PeerConnection> peers;  // ordered by node id text
  for (const auto& ns : namespaces) {
    for (auto& id : state.namespace_peer_ids(ns)) {
      // The lookup creates the entry on first sight and finds it again afterwards: a peer met in
      // two servers is one entry with two namespace ids. The map copies the id as its key, so the
      // move on the next line leaves the key intact.
      auto& peer = peers[id];
      peer.node_id = std::move(id);
      peer.namespace_ids.push_back(ns);
    }
  }
  // A peer connected only by voice gets an entry here with no namespace ids.
  for (const auto& key : state.voice().connected_peers()) {
    auto id = core::public_key_text(key);
    auto& peer = peers[id];
    peer.node_id = std::move(id);
    peer.in_voice = true;
  }

  const auto& endpoint = state.node().endpoint();
  reply::ConnectionGraph graph;
  for (auto& [id, peer] : peers) {
    // Looks the peer up by its node_id, so it has to run after the passes above have set it and
    // before the entry is moved out.
    describe_paths(endpoint, peer);
    graph.peers.push_back(std::move(peer));
  }
  graph.relays = relay_states(endpoint);
  graph.node_id = core::public_key_text(state.node().node_id());
  // The checks run left to right, so the address is asked for only from a valid, open endpoint.
  graph.dialable = endpoint.valid() && !endpoint.is_closed() && endpoint.node_addr().is_dialable();
  return graph;
}

bool launch_on_login_enabled(platform::shell::Shell& shell) { return shell.autostart_enabled().value_or(false); }

void register_commands(Handlers& h) {
  h.add("read_log_tail", [](Call& c) -> CommandTask {
    auto log = running_log(c);
    // No log reads as an empty one: the page gets an empty JSON string, not an error.
    if (!log) co_return json::write(std::string());
    co_return json::write(QUOR_CO_TRY(log->tail(kLogTailBytes)));
  });
  h.add("log_status", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    auto log = running_log(c);
    // The literal JSON null, which the page can tell apart from a status; writing the word through
    // json::write would make it a quoted string.
    if (!log) co_return std::string("null");
    co_return json::write(log->status(state->settings().trace_logging));
  });
  h.add("set_trace_logging", [](Call& c) -> CommandTask {
    bool enabled = QUOR_CO_TRY(c.args.get<bool>("enabled"));
    auto state = QUOR_CO_TRY(app_state(c));
    // The running log is switched before the setting is stored, so a failed switch leaves the
    // stored setting as it was. Without a log only the setting changes.
    if (auto log = running_log(c)) {
      if (auto switched = log->set_detailed(enabled); !switched)
        co_return fail("could not change the log level: " + switched.error().message());
    }
    co_return settings::encode_compact(QUOR_CO_TRY(state->set_trace_logging(enabled)));
  });
  h.add("open_log_folder", [](Call& c) -> CommandTask {
    auto log = running_log(c);
    if (!log) co_return fail("logging is not running");
    if (auto opened = c.shell.open_path(log->directory()); !opened)
      co_return fail("could not open the log folder: " + opened.error().message());
    co_return std::string("null");
  });
  // The page plays video and shows the camera through the web view itself.
  // Whether it can encode is its own check: the web extension takes
  // VideoEncoder out of a page whose process cannot run it.
  h.add("media_support", [](Call&) -> CommandTask {
    co_return std::string(R"({"canPlayVideo":true,"canShowCamera":true,"missing":[]})");
  });
  h.add("platform", [](Call&) -> CommandTask { co_return json::write(std::string(updates::kPlatformKey)); });
  h.add("health_check", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    // The state is held in this coroutine for the whole wait, since node_status takes it only by
    // reference.
    auto status = co_await node_status(c.shell, *state, kHomeRelayWait);
    co_return reply::node_status(QUOR_CO_TRY(std::move(status)));
  });
  h.add("connection_graph", [](Call& c) -> CommandTask {
    auto state = QUOR_CO_TRY(app_state(c));
    std::string graph = reply::connection_graph(QUOR_CO_TRY(connection_graph(*state)));
    // Receives the window that asked and the very text being answered; graph is not moved because
    // the next line returns it.
    keep_current(c.shell, std::move(state), c.invocation.window, graph);
    co_return graph;
  });
  // Never fails: what cannot be done now is done at the next resume.
  h.add("app_resumed", [](Call& c) -> CommandTask {
    // The page calls this after a sleep so that others hear of this device
    // again: first its claim on every server's presence topic, which the
    // members online see at once, then an early sync of each friend's
    // conversation and a fresh card.
    auto state = app_state(c);
    if (!state) co_return std::string("null");
    co_await p2p::presence::announce_everywhere(**state);
    auto records = (*state)->friends();
    // If the friends cannot be read no conversation is woken, but the card is still published
    // below. wake_soon only starts background work, so a long friend list does not hold up the
    // answer.
    if (records)
      for (auto& f : *records) friends::wake_soon(c.shell, std::move(f.account));
    co_await p2p::friends::publish_card_quietly(**state);
    co_return std::string("null");
  });
}

}  // namespace quor::commands::diagnostics
