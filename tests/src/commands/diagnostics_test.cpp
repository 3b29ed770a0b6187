/*
 * Checks the commands that report on the log, the platform, the node's health and the peers it
 * sees. Tests put servers, friends and peers into the app state and look for them in the replies.
 * Where no node runs, commands go through the dispatcher and mostly compare exact JSON; against a
 * live node or a held server, node_status and connection_graph are called directly and their
 * fields checked. The state is handed to the shell during setup, but logging only when a test
 * starts it, so that must happen before any command that needs a log.
 */
#include "src/commands/diagnostics.h"

#include <gtest/gtest.h>

#include "core/public_key.h"
#include "formats/update.h"
#include "platform/docs/keys.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/logging.h"
#include "src/p2p/dm/halves.h"
#include "src/settings.h"
#include "tests/src/commands/call.h"
#include "tests/src/commands/node_call.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/net/local_relay.h"
#include "tests/support/state/app_state.h"

namespace quor::commands::diagnostics {
namespace {

// The state here has no running node, so sockets, relays and addresses come back empty and the
// replies can be compared word for word.
class Diagnostics : public testing::CommandTest {
 protected:
  void SetUp() override {
    // State and shell use the same temporary folder, so a file a test writes through the state is
    // the one a command reads.
    state = quor::testing::make_state(dir.path());
    ASSERT_TRUE(state);
    shell->state().manage(state);
  }
  // Handing the log to the shell is what lets the log commands find it. The test keeps its own
  // pointer, to compare paths and read the tail without a command.
  void start_logging() {
    auto running = logging::start(dir.path(), false);
    ASSERT_TRUE(running) << running.error().chain();
    log = std::make_shared<logging::Logging>(std::move(*running));
    shell->state().manage(log);
  }
  std::shared_ptr<p2p::state::AppState> state;
  // Null until start_logging has run.
  std::shared_ptr<logging::Logging> log;
};

TEST_F(Diagnostics, WithoutLoggingTheLogCommandsAnswerEmpty) {
  // Without a log, reading gives an empty JSON string and the status gives null, while opening the
  // folder is refused.
  EXPECT_EQ(call("read_log_tail"), R"("")");
  EXPECT_EQ(call("log_status"), "null");
  EXPECT_EQ(call("open_log_folder"), "rejected: logging is not running");
  // Only the setting changes.
  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  // Loaded afresh from the folder, so this shows that the setting was written to disk and not just
  // returned.
  EXPECT_TRUE(settings::Settings::load(dir.path()).trace_logging);
}

TEST_F(Diagnostics, TheLogIsReadSwitchedAndShown) {
  start_logging();
  std::string status = call("log_status");
  // Only the start is compared, as the size that follows changes with each line logged.
  EXPECT_TRUE(status.starts_with(R"({"detailed":false,"path":")" + log->path().string() + R"(","directory":")" +
                                 log->directory().string() + R"(","sizeBytes":)"))
      << status;

  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  // The switch reaches the running log at once, with no restart between the two calls.
  EXPECT_TRUE(call("log_status").starts_with(R"({"detailed":true,)"));
  // The same value again still answers and logs the change.
  EXPECT_NE(call("set_trace_logging", R"({"enabled":true})").find(R"("traceLogging":true)"), std::string::npos);
  std::string tail = call("read_log_tail");
  EXPECT_TRUE(tail.starts_with("\"")) << tail;
  EXPECT_NE(tail.find("log level changed"), std::string::npos) << tail;

  EXPECT_EQ(call("open_log_folder"), "null");
  // The recording shell notes the request in its own list, which is not the log file. The last
  // entry is read, so this check must directly follow the command.
  EXPECT_EQ(shell->log().back(), "open_path " + log->directory().string());
}

TEST_F(Diagnostics, PlatformAndMediaSupport) {
  EXPECT_EQ(call("platform"), "\"" + std::string(updates::kPlatformKey) + "\"");
  EXPECT_EQ(call("media_support"), R"({"canPlayVideo":true,"canShowCamera":true,"missing":[]})");
}

TEST_F(Diagnostics, LaunchAtLoginReadsTheShell) {
  EXPECT_FALSE(launch_on_login_enabled(*shell));
  ASSERT_TRUE(shell->set_autostart(true));
  EXPECT_TRUE(launch_on_login_enabled(*shell));
}

// A fresh, valid id for which no document is created, so this device holds no metadata for it.
std::string new_namespace() { return platform::docs::NamespaceSecret::generate().id().to_string(); }

p2p::state::ServerRecord server(std::string ns, std::optional<std::string> name) {
  p2p::state::ServerRecord r;
  r.namespace_id = std::move(ns);
  r.name = std::move(name);
  return r;
}

// Names come from each server's metadata, which this device does not hold
// here: servers.json's own names are not shown.
TEST_F(Diagnostics, HealthCheckWithoutNetworkListsEveryServerRecord) {
  const std::string ns = new_namespace();
  // The second id cannot be parsed as a namespace, yet its record must be listed and not make the
  // whole check fail.
  ASSERT_TRUE(state->write_servers({server(ns, "Home"), server("not-a-namespace", "Odd")}));
  // Peers are counted by namespace text: two for the real id and one for the unparsable one, as
  // the reply below shows.
  state->add_namespace_peer(ns, "peer-1");
  state->add_namespace_peer(ns, "peer-2");
  state->add_namespace_peer("not-a-namespace", "peer-3");
  ASSERT_TRUE(shell->set_autostart(true));

  const std::string node = core::public_key_text(state->node().node_id());
  // The whole reply is compared, so renaming, adding or moving a field breaks this test.
  EXPECT_EQ(call("health_check"),
            R"({"nodeId":")" + node +
                R"(","boundSockets":[],"relayConnected":false,"relays":[],"directAddrs":[],"relayUrls":[],)"
                R"("online":false,"dialable":false,"servers":[{"namespaceId":")" +
                ns + R"(","name":null,"connectedPeers":2},{"namespaceId":"not-a-namespace","name":null,)"
                     R"("connectedPeers":1}],"syncHost":{"enabled":false,"port":11204,"portBound":false,)"
                     R"("autostartEnabled":true},"relayUrl":""})");
}

TEST_F(Diagnostics, UnreadableServersFailTheHealthCheckAndTheGraph) {
  // A directory in the file's place makes reading fail, and both commands must pass that on
  // instead of answering with no servers.
  std::filesystem::create_directory(dir.path() / "servers.json");
  EXPECT_EQ(call("health_check"), "rejected: reading servers.json");
  EXPECT_EQ(call("connection_graph"), "rejected: reading servers.json");
}

TEST_F(Diagnostics, TheGraphGathersPeersOfServersCardsAndConversations) {
  const std::string first = new_namespace(), second = new_namespace(), card = new_namespace();
  ASSERT_TRUE(state->write_servers({server(first, std::nullopt), server(second, std::nullopt)}));
  const std::string alice(64, 'a');
  ASSERT_TRUE(state->remember_friend({.account = alice, .card_namespace = card}));
  // Asked of the state and not made up, because the graph must arrive at the same namespace for
  // the conversation with alice.
  const std::string our_half = p2p::dm::both_halves(*state, alice).front().to_string();
  // Ids sort as text, whatever order they were seen in.
  state->add_namespace_peer(second, "bb");
  state->add_namespace_peer(first, "bb");
  state->add_namespace_peer(card, "aa");
  state->add_namespace_peer(our_half, "aa");
  state->add_namespace_peer(new_namespace(), "cc");  // not one of ours

  const std::string node = core::public_key_text(state->node().node_id());
  const std::string lists = R"("directAddrs":[],"relayUrls":[],"idleAddrs":[],)";
  EXPECT_EQ(call("connection_graph"),
            R"({"nodeId":")" + node + R"(","relays":[],"dialable":false,"peers":[)" +
                R"({"nodeId":"aa","kind":"idle",)" + lists + R"("namespaceIds":[")" + card + R"(",")" + our_half +
                R"("],"inVoice":false},)" + R"({"nodeId":"bb","kind":"idle",)" + lists + R"("namespaceIds":[")" +
                first + R"(",")" + second + R"("],"inVoice":false}]})");

  // The peers are still noted in the state, but the graph starts from the servers and friends.
  // Both lists must be emptied, as bb comes in through the servers and aa through the friend.
  ASSERT_TRUE(state->write_servers({}));
  ASSERT_TRUE(state->write_friends({}));
  EXPECT_EQ(call("connection_graph"), R"({"nodeId":")" + node + R"(","relays":[],"dialable":false,"peers":[]})");
}

// On a state without a running node: no presence topic to announce on and
// no card store to publish in, each said in the log, in that order.
TEST_F(Diagnostics, ResumingAnnouncesInEveryServerBeforeItPublishesTheCard) {
  // Must come before the command, since the order of events is read from the log afterwards.
  start_logging();
  ASSERT_TRUE(log->set_detailed(true));
  const std::string first = new_namespace(), second = new_namespace();
  ASSERT_TRUE(state->write_servers({server(first, std::nullopt), server(second, std::nullopt)}));
  EXPECT_EQ(call("app_resumed"), "null");
  // The limit of 1,048,576 is far above what this test logs, so the early lines are not cut off.
  const std::string tail = *log->tail(1 << 20);
  // Looks for the id only after the first announcing message, so an earlier mention of the
  // namespace does not count. If the message is missing, npos is passed on for the checks below.
  const auto announced = [&](const std::string& ns) {
    const auto at = tail.find("no presence topic to announce on yet");
    return at == std::string::npos ? at : tail.find(ns, at);
  };
  const auto card = tail.find("could not publish your card to friends");
  // These three must stop the test before the comparison: npos is the largest value, so a missing
  // card line would make "less than" hold.
  ASSERT_NE(announced(first), std::string::npos) << tail;
  ASSERT_NE(announced(second), std::string::npos) << tail;
  ASSERT_NE(card, std::string::npos) << tail;
  EXPECT_LT(announced(second), card);
}

// The health check and the graph against a running node on loopback.
class NodeDiagnostics : public testing::NodeCommandTest {
 protected:
  // The peer is closed while the runtime still works, before the base class takes its parts down.
  // Tests that never bind a peer leave it invalid, so nothing is closed for them.
  void TearDown() override {
    if (peer_.valid()) rt.block_on(peer_.close());
    NodeCommandTest::TearDown();
  }

  // A member and not a local, so that TearDown closes it even when an assertion leaves the test
  // early.
  platform::net::Endpoint peer_;
};

TEST_F(NodeDiagnostics, WithoutARelayTheNodeIsNotOnlineOnceTheWaitRunsOut) {
  // The sync host is switched off but given a port the node has really bound, so the two answers
  // below must differ: not enabled, yet port bound.
  ASSERT_TRUE(state->set_sync_host(false, node_.endpoint().bound_sockets().front().port()));
  // With no relay the node cannot come online, so the call uses up its 200 ms and must then still
  // answer with a status, not an error.
  auto status = rt.block_on(node_status(*shell, *state, std::chrono::milliseconds(200)));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->online);
  EXPECT_FALSE(status->relay_connected);
  EXPECT_TRUE(status->relays.empty());
  EXPECT_FALSE(status->bound_sockets.empty());
  EXPECT_FALSE(status->sync_host.enabled);
  EXPECT_TRUE(status->sync_host.port_bound);  // whether or not the setting is on
  // Whether the node has direct addresses can depend on the machine, so the rule is checked and
  // not a fixed value: without a relay, it is dialable exactly when it has one.
  EXPECT_EQ(status->dialable, !status->direct_addrs.empty());
}

TEST_F(NodeDiagnostics, AConnectedHomeRelayMakesTheNodeOnline) {
  auto relay = quor::testing::start_plain_relay(rt.executor());
  node_.endpoint().insert_relay(relay->url);
  // Waits for the home relay before asking for the status. The 20 seconds are a limit, so a relay
  // that never connects fails the test instead of hanging it.
  ASSERT_TRUE(rt.block_on(platform::runtime::timeout(std::chrono::seconds(20), node_.endpoint().home_relay_online())));
  auto status = rt.block_on(node_status(*shell, *state, std::chrono::seconds(20)));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->online);
  EXPECT_TRUE(status->relay_connected);
  ASSERT_EQ(status->relays.size(), 1u);
  EXPECT_EQ(status->relays[0].url, relay->url);
  EXPECT_TRUE(status->relays[0].connected);
  EXPECT_TRUE(status->dialable);
}

TEST_F(NodeDiagnostics, APeerOnADirectPathIsShownWithTheAddressInUse) {
  platform::net::EndpointOptions options;
  // Port 0 lets the system pick a free port, so the real address has to be read back from the
  // bound sockets.
  options.bind_addr = "127.0.0.1:0";
  auto bound = rt.block_on(platform::net::Endpoint::bind(rt.executor(), std::move(options)));
  ASSERT_TRUE(bound) << bound.error().message();
  peer_ = *bound;
  // Both sides must name the same protocol, and the peer must do so before the node connects, or
  // the handshake finds no match.
  peer_.set_alpns({"quor/test/0"});
  // Accepting runs as its own task because the connect below blocks this thread until it is done,
  // and it needs the other side to answer meanwhile.
  auto accepted = rt.spawn(peer_.accept());
  // No relay is given, only the bound sockets, so the connection can only be a direct one.
  platform::net::NodeAddr addr{peer_.node_id(), std::nullopt, peer_.bound_sockets()};
  auto conn = rt.block_on(node_.endpoint().connect(addr, "quor/test/0"));
  ASSERT_TRUE(conn) << conn.error().message();
  // The accepted side is held until the test ends, as conn is, so the connection is still open
  // when the graph is read.
  auto incoming = rt.block_on(accepted.join());
  ASSERT_TRUE(incoming && *incoming);

  const std::string ns = new_namespace();
  ASSERT_TRUE(state->write_servers({server(ns, std::nullopt)}));
  const std::string id = core::public_key_text(peer_.node_id());
  state->add_namespace_peer(ns, id);
  // An id that is no node key must still be shown, as idle, and not make the graph fail.
  state->add_namespace_peer(ns, "not-a-node");
  auto graph = connection_graph(*state);
  ASSERT_TRUE(graph) << graph.error().message();
  ASSERT_EQ(graph->peers.size(), 2u);
  // Chosen by id, so the test does not depend on where the peer's generated id sorts against
  // "not-a-node".
  const auto& shown = graph->peers[0].node_id == id ? graph->peers[0] : graph->peers[1];
  EXPECT_EQ(shown.kind, formats::replies::ConnectionKind::kDirect);
  // The address shown is the one the peer listens on, which is what the node dialled.
  EXPECT_EQ(shown.direct_addrs, std::vector<std::string>{platform::net::socket_addr_text(peer_.bound_sockets().front())});
  EXPECT_TRUE(shown.relay_urls.empty());
  EXPECT_EQ(shown.namespace_ids, std::vector<std::string>{ns});
  const auto& unknown = graph->peers[0].node_id == id ? graph->peers[1] : graph->peers[0];
  EXPECT_EQ(unknown.kind, formats::replies::ConnectionKind::kIdle);
}


// The health check against a server whose metadata this device holds.
class ServerDiagnostics : public testing::OwnedServer {};

TEST_F(ServerDiagnostics, EachServerIsNamedAsItsMetadataNamesIt) {
  // servers.json still holds the name from before a rename elsewhere.
  auto records = state->server_records();
  ASSERT_TRUE(records && records->size() == 1);
  (*records)[0].name = "old name";
  ASSERT_TRUE(state->write_servers(*records));
  const std::string unreadable = "not-a-namespace";
  // The list now covers three cases: metadata held, an id that cannot be parsed, and a valid id
  // without metadata. All three records carry a name, and none of those names may appear in the
  // status.
  auto more = *records;
  more.push_back({.namespace_id = unreadable, .name = "kept"});
  more.push_back({.namespace_id = new_namespace(), .name = "never synced"});
  ASSERT_TRUE(state->write_servers(more));

  // Only the server list matters here, so the wait for coming online is kept to 50 ms.
  auto status = run(node_status(*shell, *state, std::chrono::milliseconds(50)));
  ASSERT_TRUE(status) << status.error().message();
  ASSERT_EQ(status->servers.size(), 3u);
  EXPECT_EQ(status->servers[0].namespace_id, ns_text);
  // Taken from the metadata, over the "old name" written to the record above.
  EXPECT_EQ(status->servers[0].name, "home");
  EXPECT_EQ(status->servers[1].namespace_id, unreadable);
  EXPECT_EQ(status->servers[1].name, std::nullopt);
  EXPECT_EQ(status->servers[2].name, std::nullopt);  // no metadata here
}

}  // namespace
}  // namespace quor::commands::diagnostics
