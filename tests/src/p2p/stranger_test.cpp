// Strangers on loopback try to wear device O out on the join, friend and
// pairing protocols: connections that say nothing, headers announcing the
// largest frame and never sending it, floods of frames that do not decode.
// While each attack holds, a real request is still answered and the
// process's resident memory stays bounded.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/door.h"
#include "core/hex.h"
#include "formats/door.h"
#include "platform/blobs/wire.h"
#include "platform/gossip/gossip.h"
#include "src/p2p/door.h"
#include "src/p2p/friending/ask.h"
#include "src/p2p/friending/friending.h"
#include "src/p2p/friending/handler.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/invite/ticket.h"
#include "src/p2p/joining/greeter.h"
#include "src/p2p/joining/redeem.h"
#include "src/p2p/pairing/code.h"
#include "src/p2p/pairing/pairing.h"
#include "tests/src/p2p/loopback_server.h"
#include "tests/support/process/resident.h"

namespace quor::p2p {
namespace {

namespace docs = platform::docs;
namespace net = platform::net;
namespace runtime = platform::runtime;
namespace schema = core::schema;
using namespace std::chrono_literals;

enum class Attack { kIdle, kOversized, kUndecodable, kSilent };
enum class Protocol { kJoin, kFriend, kPair };

const char* alpn_of(Protocol p) {
  switch (p) {
    case Protocol::kJoin:
      return kJoinAlpn;
    case Protocol::kFriend:
      return kFriendAlpn;
    case Protocol::kPair:
      return kPairAlpn;
  }
  return "";
}

std::uint32_t limit_of(Protocol p) {
  switch (p) {
    case Protocol::kJoin:
      return core::door::kJoinFrameLimit;
    case Protocol::kFriend:
      return friending::kFrameLimit;
    case Protocol::kPair:
      return pairing::kFrameLimit;
  }
  return 0;
}

std::array<std::uint8_t, 4> header_of(std::uint32_t n) {
  return {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
}

struct Counts {
  std::atomic<int> sent{0};    // connections whose bytes are out
  std::atomic<int> let_go{0};  // connections the device closed
};

// One stranger's connection: it opens, sends what its attack sends and holds
// on until the device closes it or the test lets go.
runtime::Task<void> stranger(net::Endpoint from, net::NodeAddr to, std::string alpn, Attack attack,
                             std::uint32_t limit, std::shared_ptr<Counts> counts) {
  auto conn = co_await from.connect(to, alpn);
  if (!conn) co_return;
  if (attack == Attack::kSilent) {
    // Connected, and not even a stream opened.
    ++counts->sent;
    if (co_await runtime::timeout(120s, conn->closed())) ++counts->let_go;
    co_return;
  }
  auto streams = co_await conn->open_bi();
  if (streams) {
    auto& [send, recv] = *streams;
    if (attack == Attack::kIdle) {
      // Half a header: a stream the device sees, a frame that never starts.
      const std::array<std::uint8_t, 2> half{1, 0};
      (void)co_await send.write_all(half);
    } else if (attack == Attack::kOversized) {
      (void)co_await send.write_all(header_of(limit));
      const std::array<std::uint8_t, 1> first{'{'};
      (void)co_await send.write_all(first);
    } else {
      (void)co_await door::write_payload(send, "{\"not\": \"a request\"");
      (void)send.finish();
    }
    ++counts->sent;
    if (co_await runtime::timeout(120s, conn->closed())) ++counts->let_go;
  } else {
    ++counts->sent;
  }
}

class Strangers : public testing::LoopbackServer, public ::testing::WithParamInterface<std::tuple<Protocol, Attack>> {
 protected:
  static constexpr int kStrangers = 8;
  // Per stranger; each holds on once its bytes are out. Before the device
  // bounded its waits and reads, this many held about 100 MB.
  static constexpr int kConnectionsEach = 30;
  // Resident memory the attack may keep while it holds.
  static constexpr std::size_t kBound = 50u << 20;

  void SetUp() override {
    LoopbackServer::SetUp();
    o.node.greeter()->serve(o.shell);
    o.node.friending()->serve(o.shell);
    o.node.pairing()->serve(o.shell);
    ASSERT_NO_FATAL_FAILURE(found());
    schema::InviteRecord r;
    r.namespace_id = ns_text;
    r.id = "member";
    r.secret_hash = schema::invite_secret_hash(kSecret);
    r.role = schema::MemberRole::member;
    r.approval = schema::InviteApproval::automatic;
    r.issued_at = schema::now_millis();
    ASSERT_TRUE(invite::write_invite(o.node, ns, o.state->sign_invite(r)));
    m.node.endpoint().add_node_addr(o.addr());
    // M is a fellow member: its device syncs the server with O.
    ASSERT_TRUE(o.state->add_namespace_peer(ns_text, m.device()));
    for (int i = 0; i < kStrangers; ++i) {
      auto bound = rt.block_on(net::Endpoint::bind(rt.executor(), {.bind_addr = "127.0.0.1:0"}));
      ASSERT_TRUE(bound) << bound.error().chain();
      endpoints.push_back(*bound);
    }
  }
  void TearDown() override {
    for (auto& handle : attackers) handle.abort();
    for (auto& e : endpoints) rt.block_on(e.close());
    LoopbackServer::TearDown();
  }

  // Starts every stranger's connections and waits until their bytes are out.
  std::shared_ptr<Counts> attack(const std::string& alpn, Attack kind, std::uint32_t limit = 0) {
    auto counts = std::make_shared<Counts>();
    for (auto& e : endpoints)
      for (int i = 0; i < kConnectionsEach; ++i)
        attackers.push_back(rt.spawn(stranger(e, o.addr(), alpn, kind, limit, counts)));
    EXPECT_TRUE(eventually([&] { return counts->sent.load() == kStrangers * kConnectionsEach; }));
    return counts;
  }

  // N joins with the invite; true when admitted.
  bool join() {
    const core::door::JoinRequest request{.namespace_id = ns_text,
                                          .invite_id = "member",
                                          .secret = core::hex_encode(kSecret),
                                          .account = n.account(),
                                          .device_cert = n.state->device_cert(),
                                          .username = "newcomer"};
    return run([](net::Endpoint from, net::NodeAddr to, core::door::JoinRequest request,
                  docs::NamespaceId ns) -> runtime::Task<bool> {
      auto conn = co_await from.connect(to, kJoinAlpn);
      if (!conn) co_return false;
      const joining::Asked asked = co_await joining::ask(*conn, request, ns);
      conn->close(0, "done");
      co_return std::holds_alternative<joining::LetIn>(asked);
    }(n.node.endpoint(), o.addr(), request, ns));
  }

  // M asks O for friendship and O's user says yes; true when accepted.
  bool befriend() {
    auto asked = rt.spawn(friending::request_friendship(ctx(m), o.account(), o.node.node_id()));
    if (!o.shell->wait_emitted("friend-requested", 1, 60s)) return false;
    if (!o.node.friending()->decide(true)) return false;
    auto got = rt.block_on(asked.join());
    return got && *got && **got == o.account();
  }

  // N asks to pair with O's open offer and O's user allows it; true when
  // the account comes back.
  bool pair() {
    const std::string secret = o.node.pairing()->offer(invite::endpoint_addr(o.addr()), 30min).secret;
    auto asked = rt.spawn([](net::Endpoint from, net::NodeAddr to, std::string secret) -> runtime::Task<bool> {
      auto conn = co_await from.connect(to, kPairAlpn);
      if (!conn) co_return false;
      auto streams = co_await conn->open_bi();
      if (!streams) co_return false;
      const pairing::Request request{secret, "laptop"};
      if (!co_await pairing::write_frame(streams->first, request)) co_return false;
      (void)streams->first.finish();
      auto answer = co_await pairing::read_frame<pairing::Response>(streams->second);
      conn->close(0, "done");
      co_return answer && std::holds_alternative<pairing::Approved>(*answer);
    }(n.node.endpoint(), o.addr(), secret));
    if (!o.shell->wait_emitted("pairing-requested", 1, 60s)) return false;
    if (!o.node.pairing()->decide(true)) return false;
    auto got = rt.block_on(asked.join());
    return got && *got;
  }

  static constexpr std::array<std::uint8_t, 32> kSecret = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                                           7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
  std::vector<net::Endpoint> endpoints;
  std::vector<runtime::JoinHandle<void>> attackers;
};

TEST_P(Strangers, ARealRequestIsServedAndMemoryStaysBounded) {
  const auto [protocol, kind] = GetParam();
  const std::size_t before = quor::testing::resident_bytes();
  (void)attack(alpn_of(protocol), kind, limit_of(protocol));
  switch (protocol) {
    case Protocol::kJoin:
      EXPECT_TRUE(join());
      break;
    case Protocol::kFriend:
      EXPECT_TRUE(befriend());
      break;
    case Protocol::kPair:
      EXPECT_TRUE(pair());
      break;
  }
  // What the device let go is freed as its connections finish closing;
  // what it still holds must fit the bound.
  std::size_t after = 0;
  EXPECT_TRUE(eventually([&] { return (after = quor::testing::resident_bytes()) < before + kBound; }))
      << "holds " << (after - before) / 1024 << " KiB more";
}

// The protocols peers keep links open on (blobs, broadcast, documents) let
// go of every connection that opens no stream once its time is up.
TEST_F(Strangers, SilentLinksAreLetGo) {
  for (const std::string& alpn :
       {std::string(platform::blobs::kAlpn), std::string(platform::gossip::Gossip::kAlpn),
        std::string(platform::docs::Docs::kAlpn)}) {
    const auto counts = attack(alpn, Attack::kSilent);
    EXPECT_TRUE(eventually([&] { return counts->let_go.load() == kStrangers * kConnectionsEach; }))
        << alpn << ": " << counts->let_go.load() << " let go";
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Protocol, Attack>>& info) {
  static const char* protocols[] = {"Join", "Friend", "Pair"};
  static const char* attacks[] = {"Idle", "Oversized", "Undecodable"};
  return std::string(protocols[int(std::get<0>(info.param))]) + attacks[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(EachProtocolAndAttack, Strangers,
                         ::testing::Combine(::testing::Values(Protocol::kJoin, Protocol::kFriend, Protocol::kPair),
                                            ::testing::Values(Attack::kIdle, Attack::kOversized,
                                                              Attack::kUndecodable)),
                         case_name);

}  // namespace
}  // namespace quor::p2p
