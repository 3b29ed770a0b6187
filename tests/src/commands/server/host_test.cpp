// Binding a server to a VPS host, ending the binding and asking the host how
// it is, through the page's commands, against the loopback host double.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/schema_keys.h"
#include "formats/host.h"
#include "formats/json/record.h"
#include "platform/net/node_addr.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/voice/voice.h"
#include "tests/src/commands/owned_server.h"
#include "tests/support/audio/buffer_host.h"
#include "tests/support/net/lossy_udp.h"
#include "tests/support/vps/local_vps.h"

namespace quor::commands::testing {
namespace {

using p2p::authority::testing::Device;
using p2p::authority::testing::MasterKey;
using quor::testing::LocalVps;
using quor::testing::VpsFault;

// Each test gets a fresh server on this device plus a running host double. The page's commands are
// then checked from three sides: the JSON they answer, what the device and the server document
// record, and what the VPS itself says it holds.
class HostCommands : public OwnedServer {
 protected:
  void SetUp() override {
    OwnedServer::SetUp();
    start_vps();
  }
  // Kept apart from SetUp so a fixture that prepares its server differently can still start the
  // host last. A failed start ends only this helper and leaves vps as it was, null on the first
  // start.
  void start_vps() {
    auto started = rt.block_on(LocalVps::start(rt.executor(), vps_dir.path()));
    ASSERT_TRUE(started) << started.error().chain();
    vps = *std::move(started);
  }
  // The host stops first, while the runtime that drives it is still there. The check covers a
  // setup that ended before a host was started.
  void TearDown() override {
    if (vps) rt.block_on(vps->stop());
    OwnedServer::TearDown();
  }
  // The rest is pasted in raw after the id, so it must be empty or begin with a comma:
  // `,"name":"Den"` gives `{"namespaceId":"<id>","name":"Den"}`.
  std::string with(const std::string& rest = "") { return fmt::format(R"({{"namespaceId":"{}"{}}})", ns_text, rest); }
  // The code goes through the JSON writer because tests pass text, such as a trailing newline,
  // that would not be valid inside a JSON string as it stands.
  std::string bind(const std::string& code) {
    return call("bind_server_host", with(",\"code\":" + formats::json::write(code)));
  }
  // The server document holds no "server/host" entry of this device.
  bool no_binding_written() {
    // The outer value tells whether the lookup worked, the inner one whether an entry was found. A
    // failed lookup therefore gives false and cannot pass for an absent entry.
    auto entry = doc->get_exact(node.identity().author().id(), as_bytes(core::schema::kServerHostKey), false);
    return entry && !*entry;
  }

  // Declared before vps, so it is destroyed after it and the directory outlives the host that uses
  // it.
  quor::testing::TempDir vps_dir;
  std::unique_ptr<LocalVps> vps;
};

TEST_F(HostCommands, BindRecordsTheHostAndUnbindEndsIt) {
  // White space around a pasted code does not matter.
  const std::string bound = bind("  " + vps->host_code() + "\n");
  const auto host = state->server_host(ns_text);
  ASSERT_TRUE(host) << bound;
  EXPECT_NE(bound.find(fmt::format(R"("host":{{"nodeId":"{}","address":"{}","boundAt":{}}})", vps->node_id(),
                                   vps->address(), host->bound_at)),
            std::string::npos)
      << bound;
  // The whole record is compared, boundAt included, so the host, the device's state and the server
  // document must all agree on one and the same binding.
  EXPECT_EQ(vps->held(ns_text), host);
  EXPECT_EQ(run(p2p::host::binding_in_force(*state, ns)), host);
  EXPECT_EQ(call("server_host_status", with()), R"({"reachable":true,"held":true,"peers":1,"refused":null})");

  const std::string unbound = call("unbind_server_host", with());
  EXPECT_NE(unbound.find(R"("host":null)"), std::string::npos) << unbound;
  EXPECT_FALSE(vps->held(ns_text));
  EXPECT_FALSE(state->server_host(ns_text));
  // The ended copy wins the tie with the copy in force.
  EXPECT_FALSE(run(p2p::host::binding_in_force(*state, ns)));
  // With no recorded host the status is a bare null, unlike a recorded host that cannot be
  // reached, which still gives an object with reachable false.
  EXPECT_EQ(call("server_host_status", with()), "null");
  EXPECT_EQ(call("unbind_server_host", with()), "rejected: this server is not bound to a VPS");
}

TEST_F(HostCommands, RefusedBindsWriteNothing) {
  // This code is well formed and decodes; only its node id is unusable. That is why its answer
  // differs from the one for a code that is itself damaged.
  const std::string no_vps = formats::encode_host_code({"not a key", vps->address(), vps->secret()});
  const std::string wrong_secret = formats::encode_host_code({vps->node_id(), vps->address(), "guess"});
  const struct {
    VpsFault fault;
    std::string code;
    std::string answer;
  } cases[] = {
      {VpsFault::kNone, "garbage", "rejected: that is not a Quor host code"},
      {VpsFault::kNone, "quor-host:!!!", "rejected: that host code is damaged"},
      {VpsFault::kNone, no_vps, "rejected: that code names no VPS"},
      {VpsFault::kNone, wrong_secret, "rejected: that host code is not one of this VPS's"},
      {VpsFault::kRefuse, vps->host_code(), "rejected: full up, sorry"},
      {VpsFault::kAlterBinding, vps->host_code(), "rejected: the VPS sent back a binding it was not asked for"},
      {VpsFault::kWrongAnswer, vps->host_code(),
       "rejected: the VPS answered something this version does not understand"},
  };
  // One text serves the whole table, but it shows up only in the kRefuse row.
  vps->set_refusal("full up, sorry");
  // The rows share one server and one host, so each relies on the row before having left nothing
  // behind. Setting the fault on every pass also replaces the previous row's.
  for (const auto& c : cases) {
    vps->set_fault(c.fault);
    EXPECT_EQ(bind(c.code), c.answer);
    EXPECT_FALSE(state->server_host(ns_text)) << c.answer;
    EXPECT_TRUE(no_binding_written()) << c.answer;
  }
}

TEST_F(HostCommands, StatusOfTheRecordedHost) {
  EXPECT_EQ(call("server_host_status", with()), "null");
  ASSERT_NE(bind(vps->host_code()).find("\"host\":{"), std::string::npos);
  // A refusal is still an answer, so the host counts as reachable and its reason is passed on. A
  // closed host and an unintelligible answer both come out as unreachable with no reason.
  const struct {
    VpsFault fault;
    std::string answer;
  } cases[] = {
      {VpsFault::kRefuse, R"({"reachable":true,"held":false,"peers":0,"refused":"not for you"})"},
      {VpsFault::kClosed, R"({"reachable":false,"held":false,"peers":0,"refused":null})"},
      {VpsFault::kWrongAnswer, R"({"reachable":false,"held":false,"peers":0,"refused":null})"},
  };
  vps->set_refusal("not for you");
  for (const auto& c : cases) {
    vps->set_fault(c.fault);
    EXPECT_EQ(call("server_host_status", with()), c.answer);
  }
  // A Standard id this device does not hold is refused before any host is asked.
  const std::size_t asked = vps->requests().size();
  // Searching backwards from position 0 can match only at the very start, so 0 means the answer
  // begins with the prefix.
  EXPECT_EQ(call("server_host_status", R"({"namespaceId":"std-00000000000000000000000000000000"})")
                .rfind("rejected: ", 0),
            0u);
  EXPECT_EQ(call("bind_server_host", R"({"namespaceId":"std-00000000000000000000000000000000","code":"x"})")
                .rfind("rejected: ", 0),
            0u);
  EXPECT_EQ(vps->requests().size(), asked);
}

TEST_F(HostCommands, UnbindingWhileTheHostIsDownStillEndsTheBinding) {
  ASSERT_NE(bind(vps->host_code()).find("\"host\":{"), std::string::npos);
  // Set only after the bind, which needs an answering host.
  vps->set_fault(VpsFault::kClosed);
  EXPECT_NE(call("unbind_server_host", with()).find(R"("host":null)"), std::string::npos);
  EXPECT_EQ(log_lines("unbound, but could not tell the VPS").size(), 1u);
  EXPECT_FALSE(run(p2p::host::binding_in_force(*state, ns)));
  // The host was never told: it still holds the server.
  EXPECT_TRUE(vps->held(ns_text));
}

TEST_F(HostCommands, UnbindingARecordTheDocumentLacksEndsIt) {
  ASSERT_NE(bind(vps->host_code()).find("\"host\":{"), std::string::npos);
  const auto recorded = state->server_host(ns_text);
  ASSERT_TRUE(recorded);
  // This device's entry taken back: only servers.json still names the host.
  ASSERT_TRUE(doc->delete_key(node.identity().author().id(), as_bytes(core::schema::kServerHostKey)));
  ASSERT_FALSE(run(p2p::host::binding_in_force(*state, ns)));
  // The recorded host is enough to go by: the command succeeds, and the VPS is told to let go even
  // though the document had no binding in force.
  EXPECT_NE(call("unbind_server_host", with()).find(R"("host":null)"), std::string::npos);
  EXPECT_FALSE(vps->held(ns_text));
  EXPECT_FALSE(run(p2p::host::binding_in_force(*state, ns)));
}

// The server as an admin sees it: another account owns it.
// A live room on a server bound to the VPS: carried by it when it carries
// calls, every other way called directly with the reason in the log.
TEST_F(HostCommands, ALiveRoomGoesThroughTheVpsOrElseDirect) {
  // A room needs a microphone and a speaker; scripted ones stand in, so no real audio hardware is
  // used.
  auto host = std::make_shared<quor::testing::audio::BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
      {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
  auto& voice = state->voice();
  voice.serve(shell);
  voice.set_audio_host({host});
  ASSERT_NE(bind(vps->host_code()).find("\"host\":{"), std::string::npos);
  // The host answers for this device once its member entry arrived there.
  const p2p::authority::Stores held{vps->docs(), vps->blobs()};
  bool held_here = false;
  // Polls every 20 ms and gives up after 1000 tries, about 20 s; it ends as soon as the device
  // shows up.
  for (int i = 0; i < 1000 && !held_here; ++i) {
    held_here = run(p2p::authority::member_devices(held, ns)).contains(state->device_id());
    if (!held_here) rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(20)));
  }
  ASSERT_TRUE(held_here);

  const std::string start = with(R"(,"name":"Den")");
  const std::string joined = call("start_live_channel", start);
  ASSERT_TRUE(joined.starts_with("[{")) << joined;
  EXPECT_EQ(voice.carrier_for(ns_text), vps->endpoint().node_id());
  EXPECT_TRUE(voice.current().channel_id);
  // Leaving clears the carried channel, so the second start below is judged on its own.
  EXPECT_EQ(call("leave_voice", "{}"), "null");
  EXPECT_FALSE(voice.carried_channel());

  // The carrier refuses: the room is called directly.
  vps->carrier().set_fault(quor::testing::CarrierFault::kRefuse);
  ASSERT_TRUE(call("start_live_channel", start).starts_with("[{"));
  EXPECT_FALSE(voice.carried_channel());
  EXPECT_TRUE(voice.current().channel_id);
  // Exactly one line is expected, and it must also carry the reason the carrier gave.
  const auto refused = log_lines("the server's VPS would not carry this call; calling everybody directly");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused.front().find("this VPS does not carry calls for that server"), std::string::npos) << refused.front();
  EXPECT_EQ(call("leave_voice", "{}"), "null");
}

TEST_F(HostCommands, AVpsThatCarriesNoCallsLeavesTheRoomDirect) {
  rt.block_on(vps->stop());
  // The replacement gets its own subdirectory, so it does not share the first host's files. The
  // bind below uses the new host's code.
  auto started = rt.block_on(LocalVps::start(rt.executor(), vps_dir.path() / "again", {.carries_calls = false}));
  ASSERT_TRUE(started) << started.error().chain();
  vps = *std::move(started);
  auto host = std::make_shared<quor::testing::audio::BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
      {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
  state->voice().set_audio_host({host});
  ASSERT_NE(bind(vps->host_code()).find("\"host\":{"), std::string::npos);
  ASSERT_TRUE(call("start_live_channel", with()).starts_with("[{"));
  EXPECT_FALSE(state->voice().carried_channel());
  EXPECT_EQ(log_lines("the server's VPS does not carry calls; calling everybody directly").size(), 1u);
  EXPECT_EQ(call("leave_voice", "{}"), "null");
}

// The VPS is reached through a forwarder that goes quiet: the room waits the
// 4 s the host has to take the call, then calls everybody directly.
TEST_F(HostCommands, ASilentVpsGetsFourSecondsThenTheRoomGoesDirect) {
  // Without a relay of the host's, the forwarder is the only way there.
  rt.block_on(vps->stop());
  auto started = rt.block_on(LocalVps::start(rt.executor(), vps_dir.path() / "again", {.relay = false}));
  ASSERT_TRUE(started) << started.error().chain();
  vps = *std::move(started);
  auto vps_at = platform::net::parse_socket_addr(vps->address());
  ASSERT_TRUE(vps_at) << vps->address();
  auto path = quor::testing::LossyUdp::start(rt.executor(), *vps_at, {.loss = 0, .delay_share = 0});
  // Node id and secret are the real host's, but the address is the forwarder's, so the device
  // dials the forwarder and still meets the host it expects.
  const std::string code = formats::encode_host_code(
      core::host::HostCode{vps->node_id(), platform::net::socket_addr_text(path->local_addr()), vps->secret()});
  auto host = std::make_shared<quor::testing::audio::BufferHost>(std::vector<quor::testing::audio::ScriptedDevice>{
      {.name = "Mic", .input = true}, {.name = "Speakers", .output = true}});
  state->voice().set_audio_host({host});
  ASSERT_NE(bind(code).find("\"host\":{"), std::string::npos);

  // From here every packet is dropped. Doing this before the bind would have left no binding to
  // test.
  path->set_loss(1.0);
  const auto asked = std::chrono::steady_clock::now();
  const std::string joined = call("start_live_channel", with());
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(joined.starts_with("[{")) << joined;
  // The bounds follow the default limit: with 4 s, the command must take at least 4 s and less
  // than 8 s. The lower one shows the wait was not cut short, the upper one leaves 4 s for joining
  // directly.
  EXPECT_GE(waited, p2p::host::Limits{}.room_forward);
  EXPECT_LT(waited, p2p::host::Limits{}.room_forward + std::chrono::seconds(4));
  EXPECT_FALSE(state->voice().carried_channel());
  EXPECT_TRUE(state->voice().current().channel_id);
  EXPECT_EQ(log_lines("the server's VPS did not answer for the call; calling everybody directly").size(), 1u);
  // Proves that traffic really went through the forwarder and was lost there.
  EXPECT_GT(path->dropped(), 0u);
  EXPECT_EQ(call("leave_voice", "{}"), "null");
}

// The same commands on a server whose owner is another account, with this device joined as a
// member.
class HostCommandsOfAnAdmin : public HostCommands {
 protected:
  void SetUp() override {
    // Calls the lower fixture directly and so skips OwnedServer's setup, which is for a server
    // this account owns. The steps below do the preparation by hand.
    AuthorityFixture::SetUp();
    shell->data_root = dir.path() / "app";
    shell->state().manage(state);
    join(o, o_device);
    join_here();
    // The server record names the other account as owner and is written below under that account's
    // device, not this one.
    server = meta(o_device, o.account_id());
    ASSERT_TRUE(state->remember_server(ns_text, o_device.id()));
    put_record(o_device.author, core::schema::kServerMetaKey, server);
    start_vps();
  }
  MasterKey o = MasterKey::generate();
  Device o_device;
};

TEST_F(HostCommandsOfAnAdmin, OnlyTheOwnerChoosesBeforeTheCodeIsRead) {
  // An owner gets "that host code is damaged" for this same text, so this answer shows that
  // ownership is checked before the code is decoded.
  EXPECT_EQ(bind("quor-host:!!!"), "rejected: only the server's owner can choose where it is hosted");
  // Nothing is bound here, yet the answer is about ownership and not about a missing binding, so
  // that check comes first here too.
  EXPECT_EQ(call("unbind_server_host", with()), "rejected: only the server's owner can choose where it is hosted");
  EXPECT_TRUE(vps->requests().empty());
}

}  // namespace
}  // namespace quor::commands::testing
