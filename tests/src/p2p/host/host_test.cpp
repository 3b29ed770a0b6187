// The VPS host client against the loopback host double: one exchange and
// its failures, where a binding's host is dialled, and a member's device
// keeping up with the host its owner bound the server to.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "formats/host.h"
#include "src/commands/server/server.h"
#include "src/p2p/host/bind.h"
#include "src/p2p/host/follow.h"
#include "src/p2p/host/host.h"
#include "src/p2p/sync/host_peers.h"
#include "tests/src/p2p/loopback_server.h"
#include "tests/support/vps/local_vps.h"

namespace quor::p2p::testing {
namespace {

using quor::testing::LocalVps;
using quor::testing::VpsFault;
namespace response = core::host::response;

class HostTest : public LoopbackServer {
 protected:
  void start_vps(quor::testing::VpsOptions options = {}) {
    auto started = rt.block_on(LocalVps::start(rt.executor(), vps_dir.path(), options));
    ASSERT_TRUE(started) << started.error().chain();
    vps = *std::move(started);
  }
  void TearDown() override {
    if (vps) rt.block_on(vps->stop());
    LoopbackServer::TearDown();
  }
  net::NodeAddr vps_addr() const { return quor::testing::loopback_addr(vps->endpoint()); }
  core::host::HostBinding binding_to(std::string node_id, std::string address) const {
    return core::host::HostBinding::create(ns_text, std::move(node_id), std::move(address), o.account(), 1);
  }
  Result<core::host::HostResponse> ask_status(host::Limits limits = {}) {
    return run(host::ask(o.node, vps_addr(), core::host::request::Status{"ns", o.state->device_cert()}, limits));
  }

  quor::testing::TempDir vps_dir;
  std::unique_ptr<LocalVps> vps;
};

TEST_F(HostTest, OneExchangeAndTheWaysItFails) {
  start_vps({.relay = false});
  auto held = ask_status();
  ASSERT_TRUE(held) << held.error().chain();
  EXPECT_TRUE(std::holds_alternative<response::Status>(*held));

  // An answer of exactly the limit is read; the limit itself counts the length.
  constexpr std::size_t kLimit = 1048576;
  const std::string frame_without_reason = R"({"t":"refused","reason":""})";
  vps->set_refusal(std::string(kLimit - frame_without_reason.size(), 'x'));
  vps->set_fault(VpsFault::kRefuse);
  auto biggest = ask_status();
  ASSERT_TRUE(biggest) << biggest.error().chain();
  EXPECT_EQ(std::get<response::Refused>(*biggest).reason.size(), kLimit - frame_without_reason.size());

  const host::Limits short_wait{.answer = std::chrono::milliseconds(300)};
  const struct {
    VpsFault fault;
    std::string error;  // empty: any error of the reader
  } cases[] = {
      {VpsFault::kSilent, "the VPS stopped answering"},
      {VpsFault::kOversize, "frame too large"},
      {VpsFault::kUnknownKind, ""},
      {VpsFault::kClosed, ""},
  };
  for (const auto& c : cases) {
    vps->set_fault(c.fault);
    auto answer = ask_status(short_wait);
    ASSERT_FALSE(answer) << static_cast<int>(c.fault);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error().message(), c.error);
    }
  }

  rt.block_on(vps->stop());
  auto off = ask_status({.dial = std::chrono::milliseconds(300)});
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().message() == "the VPS did not answer in time" ||
              off.error().message() == "could not reach the VPS")
      << off.error().chain();
}

TEST_F(HostTest, WhereABindingsHostIsDialled) {
  start_vps({.relay = false});
  EXPECT_FALSE(run(host::addr_of(binding_to("not a key", vps->address()))));

  auto direct = run(host::addr_of(binding_to(vps->node_id(), vps->address())));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->node_id, vps->endpoint().node_id());
  ASSERT_EQ(direct->direct_addresses.size(), 1u);
  EXPECT_EQ(net::socket_addr_text(direct->direct_addresses[0]), vps->address());

  // By its id alone, after one warning each, when the address does not resolve.
  for (const std::string address : {"127.0.0.1", "nowhere.invalid:443"}) {
    auto by_id = run(host::addr_of(binding_to(vps->node_id(), address)));
    ASSERT_TRUE(by_id) << address;
    EXPECT_EQ(by_id->node_id, vps->endpoint().node_id());
    EXPECT_TRUE(by_id->direct_addresses.empty()) << address;
  }
  EXPECT_EQ(count("could not resolve the VPS's address"), 2u);
}

TEST_F(HostTest, MembersAdoptTheBindingCheckInAndFollowItsEnd) {
  found();
  join_members();
  start_vps();
  auto bound = run(host::bind(ctx(o), ns, vps->host_code()));
  ASSERT_TRUE(bound) << bound.error().display();
  EXPECT_EQ(vps->held(ns_text), *bound);
  EXPECT_EQ(o.state->server_host(ns_text), *bound);
  // Taken up already: nothing changes when the owner's sync adopts it.
  EXPECT_FALSE(run(host::adopt(ctx(o), ns)));

  ASSERT_TRUE(eventually([&] { return m.holds(*m.server, o.author(), schema::kServerHostKey); }));
  EXPECT_TRUE(run(host::adopt(ctx(m), ns)));
  EXPECT_EQ(m.state->server_host(ns_text), *bound);
  EXPECT_FALSE(run(host::adopt(ctx(m), ns)));
  {
    std::lock_guard lock(m.node.relays()->mutex);
    EXPECT_EQ(m.node.relays()->record.vps.vps(), std::vector<std::string>{vps->relay()->url});
  }
  // The relay's certificate is pinned as the host reported it, and only so.
  EXPECT_TRUE(m.node.pins().accepts("localhost", vps->relay()->cert_sha256));
  vps->set_fault(VpsFault::kBadPin);
  run(host::use_relay(*m.state, ns_text, vps_addr()));
  EXPECT_FALSE(m.node.pins().accepts("localhost", vps->relay()->cert_sha256));
  vps->set_fault(VpsFault::kNone);

  // The host saw O and M ask; M's list leaves M out.
  run(sync::refresh_host_peers(ctx(m), ns));
  EXPECT_EQ(m.state->host_peer_ids(ns_text), std::vector<std::string>{o.device()});

  auto line = run(host::dial_calls(*m.state, ns));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->host, vps->endpoint().node_id());
  line->connection.close(0, "done");

  // A time ahead of ours is recorded as now.
  const std::uint64_t before = schema::now_millis();
  vps->set_presence({}, {{n.account(), before + 3'600'000}});
  run(host::catch_up(ctx(m), ns_text, vps_addr()));
  const auto seen = m.state->last_seen();
  ASSERT_TRUE(seen.contains(n.account()));
  EXPECT_LE(seen.at(n.account()), schema::now_millis());

  ASSERT_TRUE(run(host::unbind(*o.state, ns))) << "unbind";
  EXPECT_FALSE(vps->held(ns_text));
  EXPECT_FALSE(o.state->server_host(ns_text));
  // The host no longer holds it: nobody is reached through it.
  run(sync::refresh_host_peers(ctx(m), ns));
  EXPECT_TRUE(m.state->host_peer_ids(ns_text).empty());
  ASSERT_TRUE(eventually([&] { return !run(host::binding_in_force(*m.state, ns)); }));
  EXPECT_TRUE(run(host::adopt(ctx(m), ns)));
  EXPECT_FALSE(m.state->server_host(ns_text));
  {
    std::lock_guard lock(m.node.relays()->mutex);
    EXPECT_TRUE(m.node.relays()->record.vps.vps().empty());
  }
  EXPECT_FALSE(run(host::adopt(ctx(m), ns)));
}

// The host signed the owner it was bound by: after a hand-over the new
// owner's ended copy would not verify on the other devices, so unbinding is
// refused and the binding stays in force everywhere.
TEST_F(HostTest, AfterAHandOverTheNewOwnerMayNotUnbind) {
  found();
  join_members();
  start_vps();
  auto bound = run(host::bind(ctx(o), ns, vps->host_code()));
  ASSERT_TRUE(bound) << bound.error().display();
  auto meta = run(commands::server::read_server_meta(*o.state, ns));
  ASSERT_TRUE(meta && *meta);
  ASSERT_TRUE(run(commands::server::write_handover(*o.state, ns, o.state->sign_handover(ns_text, m.account()))));
  ASSERT_TRUE(run(authority::write_server_meta(*o.state, ns, **meta, m.account())));
  ASSERT_TRUE(eventually([&] {
    return m.holds(*m.server, o.author(), schema::handover_key(o.account())) &&
           m.holds(*m.server, o.author(), schema::kServerHostKey);
  }));
  // M's own sync may take the binding up first.
  ASSERT_TRUE(eventually([&] {
    run(host::adopt(ctx(m), ns));
    return m.state->server_host(ns_text) == *bound;
  }));

  auto unbound = run(host::unbind(*m.state, ns));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().display(), "this server was bound by its previous owner; bind it again before unbinding");
  EXPECT_TRUE(vps->held(ns_text));
  EXPECT_EQ(m.state->server_host(ns_text), *bound);
  EXPECT_TRUE(run(host::binding_in_force(*m.state, ns)));
  // The previous owner may no longer choose either.
  EXPECT_EQ(run(host::unbind(*o.state, ns)).error().display(), "only the server's owner can choose where it is hosted");
}

// With its owner offline a server lives on its VPS: a member who was away
// while the owner wrote catches up from the host, entries and content.
TEST_F(HostTest, AMemberCatchesUpFromTheHostWhileTheOwnerIsOffline) {
  found();
  start_vps();
  auto bound = run(host::bind(ctx(o), ns, vps->host_code()));
  ASSERT_TRUE(bound) << bound.error().display();

  // C is admitted while O is up and takes the server up with its binding,
  // then goes away.
  Peer& c = n;
  take_up(c);
  ASSERT_TRUE(run(c.server->start_sync({o.addr()})));
  // C leaves once O and the host hold its member entry too: the rounds
  // that carry it would otherwise still be running, or asked for, and bring
  // C what O writes next.
  auto vps_server = vps->docs()->open(ns);
  ASSERT_TRUE(vps_server && *vps_server);
  ASSERT_TRUE(eventually([&] {
    const std::string own = schema::member_key(c.account());
    auto at_host = (*vps_server)->get_exact(c.author(), as_bytes(own), false);
    return c.holds(*c.server, o.author(), schema::kServerMetaKey) &&
           c.holds(*c.server, o.author(), schema::kServerHostKey) && o.holds(*o.server, c.author(), own) &&
           at_host && *at_host;
  }));
  ASSERT_TRUE(c.server->leave());
  // Rounds begun before the leave end as they would have; none begins after.
  ASSERT_TRUE(eventually([&] { return !c.docs()->syncing(ns); }));

  // O writes while C is away; the host takes it up, then O goes offline.
  const std::string key = schema::message_key("general", schema::now_millis(), o.device(), "m1");
  const std::string body = R"({"kind":"text","text":"written while you were away"})";
  o.write(*o.server, key, body);
  ASSERT_TRUE(eventually([&] {
    auto entry = (*vps_server)->get_exact(o.author(), as_bytes(key), false);
    return entry && *entry && vps->blobs()->read((*entry)->entry.content_hash).has_value();
  }));
  ASSERT_FALSE(c.holds(*c.server, o.author(), key));
  o.docs()->shutdown();
  ASSERT_TRUE(run(o.node.shutdown()));
  std::erase(started, &o);

  // C takes the binding up, uses the host's relay and syncs from the host.
  EXPECT_TRUE(run(host::adopt(ctx(c), ns)));
  EXPECT_EQ(c.state->server_host(ns_text), *bound);
  EXPECT_EQ(c.node.endpoint().relays(), std::vector<std::string>{vps->relay()->url});
  EXPECT_TRUE(c.node.pins().accepts("localhost", vps->relay()->cert_sha256));
  ASSERT_TRUE(eventually([&] {
    const auto homes = c.node.endpoint().home_relays();
    return std::any_of(homes.begin(), homes.end(),
                       [&](const auto& r) { return r.url == vps->relay()->url && r.connected; });
  }));
  ASSERT_TRUE(eventually([&] { return c.holds(*c.server, o.author(), key); }));
  auto entry = c.server->get_exact(o.author(), as_bytes(key), false);
  ASSERT_TRUE(entry && *entry);
  auto content = c.node.stores().second->read((*entry)->entry.content_hash);
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->begin(), content->end()), body);
}

TEST_F(HostTest, CallsGoDirectWhenTheHostCarriesNone) {
  found();
  start_vps({.relay = false, .carries_calls = false});
  ASSERT_TRUE(run(host::bind(ctx(o), ns, vps->host_code())));
  EXPECT_FALSE(run(host::dial_calls(*o.state, ns)));
  EXPECT_EQ(count("the server's VPS does not carry calls; calling everybody directly"), 1u);
}

TEST_F(HostTest, ATickAsksAboutHostPeersOnlyWhereAHostOrItsPeersAre) {
  found();
  auto running = std::make_shared<std::atomic<bool>>(false);
  // No host and nobody recorded through one: nothing to ask, nothing started.
  sync::spawn_host_refresh(ctx(o), ns, running);
  EXPECT_FALSE(running->load());

  // Peers left from a host since unbound are cleared by the tick's refresh.
  ASSERT_TRUE(o.state->set_host_peers(ns_text, {m.device()}));
  sync::spawn_host_refresh(ctx(o), ns, running);
  EXPECT_TRUE(eventually([&] { return o.state->host_peer_ids(ns_text).empty() && !running->load(); }));
}

}  // namespace
}  // namespace quor::p2p::testing
