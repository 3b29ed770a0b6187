// The loopback server's three members with voice, and the VPS host double
// holding the server's document, ready to carry their calls.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/p2p/authority/authority.h"
#include "src/p2p/host/host.h"
#include "src/p2p/voice/forward.h"
#include "tests/src/p2p/voice/voice_fixture.h"
#include "tests/support/net/loopback_addr.h"
#include "tests/support/vps/local_vps.h"

namespace quor::p2p::voice::testing {

using quor::testing::LocalVps;

// Builds on the voice fixture by starting a local VPS host, exchanging addresses with the three
// peers and handing it a read ticket for the server's document. Setup ends only when the host's
// copy lists all three devices under their accounts, so a test can join at once. The helpers then
// dial the host, join the room over that connection, and look into a peer's carried call for its
// keys or listen for its speech.
class CarriedCallTest : public ServerVoiceTest {
 protected:
  void SetUp() override {
    ServerVoiceTest::SetUp();
    auto started = rt.block_on(LocalVps::start(rt.executor(), vps_dir.path(), {.relay = false}));
    ASSERT_TRUE(started) << started.error().message();
    vps = *std::move(started);
    const auto vps_addr = quor::testing::loopback_addr(vps->endpoint());
    for (Peer* p : {&o, &m, &n}) {
      // Addresses go both ways, so either side can open a connection to the other.
      p->node.endpoint().add_node_addr(vps_addr);
      vps->endpoint().add_node_addr(p->addr());
    }
    auto ticket = o.server->share(platform::docs::CapabilityKind::kRead, platform::docs::AddrInfoOptions::kId);
    ASSERT_TRUE(ticket) << ticket.error().message();
    ASSERT_TRUE(vps->hold(ticket->to_string()));
    // The host answers for a device once it holds that device's member entry.
    ASSERT_TRUE(eventually([&] {
      for (Peer* p : {&o, &m, &n})
        if (!vps_holds_member(*p)) return false;
      return true;
    }));
  }
  void TearDown() override {
    // A failed start leaves the pointer null, and TearDown still runs then. The host stops first,
    // while the base fixture's runtime can still drive the stop.
    if (vps) rt.block_on(vps->stop());
    ServerVoiceTest::TearDown();
  }
  bool vps_holds_member(Peer& p) {
    const authority::Stores stores{vps->docs(), vps->blobs()};
    const auto devices = rt.block_on(authority::member_devices(stores, ns));
    auto it = devices.find(p.device());
    // A device listed under another account counts as not held yet.
    return it != devices.end() && it->second == p.account();
  }
  platform::net::Connection dial_carrier(Peer& p) {
    auto connected = rt.block_on(p.node.endpoint().connect(quor::testing::loopback_addr(vps->endpoint()),
                                                           p2p::host::kRoomForwardAlpn));
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed dial therefore marks
    // the test failed and hands back an empty connection.
    EXPECT_TRUE(connected) << connected.error().message();
    return connected ? *connected : platform::net::Connection();
  }
  Status join(Peer& p, std::vector<std::string> direct = {}) {
    return rt.block_on(voice(p).join_carried(ns_text, room, dial_carrier(p), std::move(direct)));
  }
  // Our sending key's id and the keys we hold from `from`.
  std::pair<std::optional<std::uint8_t>, std::size_t> keys(Peer& p, const Peer& from) {
    // The callback gets null when no call is carried, giving no id and 0 keys. In a call without
    // keys from that peer, the id is set and the count is 0. The return type is spelled out
    // because it cannot be deduced from braced lists.
    return voice(p).with_carried([&](forward::Forward* call) -> std::pair<std::optional<std::uint8_t>, std::size_t> {
      if (!call) return {std::nullopt, 0};
      auto held = call->keys_received.find(from.node.node_id());
      return {call->key.id, held == call->keys_received.end() ? 0 : held->second.size()};
    });
  }
  bool has_key_of(Peer& p, const Peer& from, std::uint8_t id) {
    return voice(p).with_carried([&](forward::Forward* call) {
      if (!call) return false;
      auto held = call->keys_received.find(from.node.node_id());
      if (held == call->keys_received.end()) return false;
      // Several keys can be held from one sender, as a renewed key has a new id, so all of them
      // are searched.
      return std::any_of(held->second.begin(), held->second.end(), [&](const auto& k) { return k.id == id; });
    });
  }
  // Speaks through `host` for a second; whether `at` played it.
  bool heard(quor::testing::audio::BufferHost& host, quor::testing::audio::BufferHost& at) {
    host.set_input(tone(1.0));
    // 50 blocks of 960 make 48,000 samples. The short pause after each lets the runtime work
    // between blocks, and a block the host does not take ends the attempt as not heard.
    for (int i = 0; i < 50; ++i) {
      if (!host.feed(960)) return false;
      rt.block_on(platform::runtime::sleep(std::chrono::milliseconds(5)));
    }
    return eventually([&] { return loudest(at, 5) > 0.02f; });
  }

  // Declared before the host that uses it, so it is destroyed after it.
  quor::testing::TempDir vps_dir;
  std::unique_ptr<LocalVps> vps;
  const core::claim::LiveChannel room{"room-1", "Room", ""};
};

}  // namespace quor::p2p::voice::testing
