/*
 * Exercises endpoints against a relay started inside the test process, then checks the relay's
 * frame codec and UDP probe by themselves. The endpoint tests follow one order: start a relay,
 * bind endpoints that name it, wait until they report online, then dial and echo data. Several of
 * them poll or use a timeout, because path changes, observed addresses and refused handshakes show
 * up some time after the call that starts them. The codec tests need no network, and the last test
 * talks to the relay through a plain socket, without an endpoint.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/relay_frame.h"
#include "platform/net/relay_server.h"
#include "platform/net/udp_probe.h"
#include "tests/platform/net/net_fixture.h"
#include "tests/support/net/local_relay.h"

namespace quor::platform::net {
namespace {

// Adds to the shared network fixture only a bounded wait for the home relay.
class RelayTest : public NetTest {
 protected:
  // True once the endpoint reports its home relay online, false if 10 s pass first, so a relay
  // that cannot be reached fails a test instead of hanging it.
  bool online(const Endpoint& ep) { return run(runtime::timeout(10s, ep.home_relay_online())).has_value(); }
};

TEST_F(RelayTest, ConnectsThroughTheRelayWhenDirectAddressesAreUnreachable) {
  auto relay = testing::start_plain_relay(rt_.executor());
  // Both ends stay on the relay: loopback would otherwise find a direct path.
  auto server = bind_endpoint({relay->url}, {}, false);
  routers_.push_back(Router::Builder(server).accept(kEcho, std::make_shared<Echo>()).spawn());
  auto client = bind_endpoint({relay->url}, {}, false);
  // Both ends must have joined before the dial: the relay is the only route that works here, as
  // the one direct address given is dead.
  ASSERT_TRUE(online(server));
  ASSERT_TRUE(online(client));

  NodeAddr addr;
  addr.node_id = server.node_id();
  addr.relay_url = relay->url;
  addr.direct_addresses = {*parse_socket_addr("127.0.0.1:9")};  // nothing listens there
  auto conn = run(client.connect(addr, kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(conn->path_kind(), PathKind::relay);
  // The payload is 307200 bytes. The datagram check below therefore asks for at least 307200 /
  // 1280 = 240 sends; larger packets would need fewer and fail it.
  auto echoed = run(round_trip(*conn, pattern(300 * 1024, 5)));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_TRUE(*echoed == pattern(300 * 1024, 5));
  // A connection that may leave the machine keeps to packets every path
  // carries, though its relay and its peer are both on loopback.
  EXPECT_GE(conn->stats().udp_datagrams_sent, 300 * 1024 / 1280u);
}

TEST_F(RelayTest, ARelayedConnectionMovesOntoADirectPathItFinds) {
  auto relay = testing::start_plain_relay(rt_.executor());
  auto server = echo_server({relay->url});
  auto client = bind_endpoint({relay->url});
  ASSERT_TRUE(online(server));
  ASSERT_TRUE(online(client));
  // Only the relay is named: the direct path has to be discovered.
  NodeAddr addr;
  addr.node_id = server.node_id();
  addr.relay_url = relay->url;
  auto conn = run(client.connect(addr, kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  PathKind kind = conn->path_kind();
  // Sleeps for at most 100 × 50 ms = 5 s and stops as soon as the path is no longer relay only.
  for (int i = 0; i < 100 && kind == PathKind::relay; ++i) {
    run(runtime::sleep(50ms));
    kind = conn->path_kind();
  }
  // Mixed counts as success too, since a connection may still have the relay in use beside the
  // direct path it found.
  EXPECT_TRUE(kind == PathKind::direct || kind == PathKind::mixed) << path_kind_text(kind);
  EXPECT_TRUE(conn->remote_address().has_value());
  // The same connection goes on carrying data after the move.
  auto echoed = run(round_trip(*conn, pattern(200 * 1024, 8)));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_TRUE(*echoed == pattern(200 * 1024, 8));
}

TEST_F(RelayTest, ANodeWithoutARelayDialsThroughThePeersOneAndIsReachedThereAfter) {
  auto relay = testing::start_plain_relay(rt_.executor());
  // Both ends stay on the relay: loopback would otherwise find a direct path.
  auto server = bind_endpoint({relay->url}, {}, false);
  routers_.push_back(Router::Builder(server).accept(kEcho, std::make_shared<Echo>()).spawn());
  auto client = bind_endpoint({}, {}, false);
  // The client accepts echo connections as well, because the server dials it back further down.
  routers_.push_back(Router::Builder(client).accept(kEcho, std::make_shared<Echo>()).spawn());
  ASSERT_TRUE(online(server));

  // With no direct addresses listed, the peer's relay URL is the only route this address offers.
  NodeAddr addr{server.node_id(), relay->url, {}};
  auto conn = run(runtime::timeout(20s, client.connect(addr, kEcho)));
  // There are two layers of result: the outer is empty if the 20 s ran out, the inner holds the
  // connection or its error. Both are checked before `**conn` is used.
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->has_value()) << conn->error().message();
  EXPECT_EQ((*conn)->path_kind(), PathKind::relay);
  auto echoed = run(round_trip(**conn, bytes_of("through your relay")));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();

  // The peer's relay is no home relay of this node, yet it is reached there.
  EXPECT_TRUE(client.relays().empty());
  EXPECT_TRUE(client.home_relays().empty());
  // An empty result is expected here: the wait for a home relay runs out, although the connection
  // through the borrowed relay is up.
  EXPECT_FALSE(run(runtime::timeout(100ms, client.home_relay_online())).has_value());
  EXPECT_EQ(client.node_addr().relay_url, relay->url);
  // Only the node id is given, so this dial depends on the client still being reachable at the
  // relay it borrowed for its own dial.
  auto back = run(runtime::timeout(20s, server.connect(client.node_id(), kEcho)));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->has_value()) << back->error().message();
  EXPECT_TRUE(run(round_trip(**back, bytes_of("and back"))).has_value());

  // Removing home relays leaves a borrowed one alone: dials still use it.
  client.remove_relay(relay->url);
  EXPECT_EQ(client.node_addr().relay_url, relay->url);
  // Set as a home relay later, it is one, on the connection it has.
  client.insert_relay(relay->url);
  EXPECT_EQ(client.relays(), std::vector<std::string>{relay->url});
  EXPECT_TRUE(online(client));
  // The URL is now in the home relay list, so the same call that left the borrowed relay in place
  // also clears it from the node's address.
  client.remove_relay(relay->url);
  EXPECT_TRUE(client.relays().empty());
  EXPECT_FALSE(client.node_addr().relay_url.has_value());
}

TEST_F(RelayTest, AnUnusableRelayInAnAddressIsNotDialled) {
  auto server = echo_server();
  auto client = bind_endpoint();
  // The bound sockets give a working direct route, so the connection succeeds despite the relay
  // URL with an unsupported scheme.
  NodeAddr addr{server.node_id(), "ftp://relay.invalid", server.bound_sockets()};
  auto conn = run(client.connect(addr, kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  // A usable relay URL from a peer's address would show up here after the dial, as in the borrowed
  // relay test; this one must not.
  EXPECT_EQ(client.node_addr().relay_url, std::nullopt);
}

TEST_F(RelayTest, DialsABareNodeIdThroughTheRelay) {
  auto relay = testing::start_plain_relay(rt_.executor());
  auto server = echo_server({relay->url});
  auto client = bind_endpoint({relay->url});
  ASSERT_TRUE(online(server));
  ASSERT_TRUE(online(client));
  // No relay URL or address is passed. Both nodes are online at the same relay, which is what
  // makes the bare id enough.
  auto conn = run(client.connect(server.node_id(), kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(conn->remote_node_id(), server.node_id());
  auto echoed = run(round_trip(*conn, bytes_of("found by id")));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
}

TEST_F(RelayTest, OwnAddressNamesTheHomeRelayAndTheObservedAddress) {
  auto relay = testing::start_plain_relay(rt_.executor());
  auto ep = bind_endpoint({relay->url});
  ASSERT_TRUE(online(ep));
  auto states = ep.home_relays();
  // Asserted rather than expected, because the next line indexes the first entry.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].connected);
  // The UDP probe answer arrives shortly after the websocket is up.
  NodeAddr own;
  for (int i = 0; i < 100; ++i) {
    own = ep.node_addr();
    if (!own.direct_addresses.empty()) break;
    run(runtime::sleep(20ms));
  }
  EXPECT_EQ(own.relay_url, relay->url);
  auto bound = ep.bound_sockets().front();
  // On loopback nothing rewrites the source address, so what is observed from outside must equal
  // the socket the endpoint bound.
  EXPECT_NE(std::find(own.direct_addresses.begin(), own.direct_addresses.end(), bound),
            own.direct_addresses.end());
  EXPECT_TRUE(own.is_dialable());
}

TEST_F(RelayTest, RelayMapChangesWhileRunning) {
  auto relay = testing::start_plain_relay(rt_.executor());
  auto ep = bind_endpoint();
  EXPECT_TRUE(ep.home_relays().empty());
  // With no relay configured the wait cannot finish, so the timeout is the expected outcome.
  EXPECT_FALSE(run(runtime::timeout(100ms, ep.home_relay_online())).has_value());
  ep.insert_relay(relay->url);
  ASSERT_TRUE(online(ep));
  ep.insert_relay(relay->url);  // the same URL again changes nothing
  EXPECT_EQ(ep.relays().size(), 1u);
  ep.remove_relay(relay->url);
  EXPECT_TRUE(ep.relays().empty());
  EXPECT_FALSE(ep.node_addr().relay_url.has_value());
}

TEST_F(RelayTest, PinnedRelayCertificateIsAcceptedForItsHostOnly) {
  auto relay = testing::start_tls_relay(rt_.executor());
  auto digest = relay->cert_sha256;
  // The check a node installs: this digest, for "localhost" only.
  RelayCertCheck check = [digest](std::string_view host, const core::crypto::Sha256Digest& got) {
    // Both halves must hold: the right certificate under another host name is refused, and so is
    // another certificate under this name.
    return host == "localhost" && got == digest;
  };
  auto pinned = bind_endpoint({relay->url}, check);
  EXPECT_TRUE(online(pinned));

  // This reaches the same server, with the same certificate, by IP address. Only the host differs,
  // so a refusal shows that the host half of the check is applied.
  auto other_host = "https://127.0.0.1:" + std::to_string(relay->server->local_addr().port());
  auto elsewhere = bind_endpoint({other_host}, check);
  // The refusal is recorded once the handshake ends, later on a loaded machine.
  auto state = elsewhere.home_relays().at(0);
  // Ends at the first recorded error or after 15 s, whichever comes first; the assertions after it
  // tell the two apart.
  for (auto until = std::chrono::steady_clock::now() + 15s;
       !state.last_error && std::chrono::steady_clock::now() < until;) {
    run(runtime::sleep(20ms));
    state = elsewhere.home_relays().at(0);
  }
  EXPECT_FALSE(state.connected);
  EXPECT_FALSE(run(runtime::timeout(500ms, elsewhere.home_relay_online())).has_value());
  ASSERT_TRUE(state.last_error.has_value());
  EXPECT_NE(state.last_error->find("certificate was refused"), std::string::npos) << *state.last_error;

  // Same URL but no check installed: staying offline shows that the pin is what let the first
  // endpoint in.
  auto unpinned = bind_endpoint({relay->url});
  EXPECT_FALSE(run(runtime::timeout(1500ms, unpinned.home_relay_online())).has_value());
}

TEST(RelayFrame, EveryFrameRoundTrips) {
  auto node = core::crypto::SigningKey::generate().public_key();
  std::vector<relay::Frame> frames = {
      relay::ServerChallenge{relay::kVersion, core::crypto::random_array<32>()},
      relay::ClientAuth{node, core::crypto::random_array<64>()},
      relay::ServerReady{"203.0.113.7:4433"},
      relay::SendPacket{node, Bytes(1200, 7)},
      relay::RecvPacket{node, Bytes{}},
      relay::PeerGone{node},
      relay::Ping{42},
      relay::Pong{42},
  };
  // Frames are compared through their encoded bytes, and the index check confirms that decoding
  // gave back the same alternative. The list includes a packet with an empty payload, which must
  // survive the trip too.
  for (const auto& f : frames) {
    auto back = relay::decode(relay::encode(f));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(relay::encode(*back), relay::encode(f));
    EXPECT_EQ(back->index(), f.index());
  }
}

TEST(RelayFrame, BrokenFramesAreRefused) {
  // The first byte selects the frame type and the rest is its body. `Bytes(1 + 31, 4)` is thus
  // type 4 followed by 31 bytes, one short of a 32-byte node id. The last case is also type 4 and
  // long enough for an id, so only its size can get it refused.
  const std::pair<Bytes, const char*> cases[] = {
      {{}, "empty relay frame"},
      {{99}, "unknown relay frame type"},
      {{1, 1, 2, 3}, "wrong length"},         // short challenge
      {{2}, "wrong length"},                  // auth without key
      {Bytes(1 + 31, 4), "wrong length"},     // packet without a whole node id
      {{7, 0, 0}, "wrong length"},            // short ping
      {Bytes(relay::kMaxFrame + 1, 4), "too large"},
  };
  for (const auto& [bytes, expected] : cases) {
    auto r = relay::decode(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(expected), std::string::npos) << r.error().message();
  }
}

TEST_F(RelayTest, ARelayOnEveryAddressAnswersProbesFromTheAddressTheyWereSentTo) {
  RelayServerOptions options;
  // Port 0 lets the kernel choose a free port, which is read back from `local_addr()` when the
  // destination is filled in.
  options.bind = "0.0.0.0:0";
  auto relay = RelayServer::start(rt_.executor(), options);
  ASSERT_TRUE(relay.has_value()) << relay.error().message();
  // 127.0.0.2 is not the kernel's preferred source on loopback, and a
  // connected socket takes answers from exactly the address it sent to.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // An answer sent from any other address would never be delivered to this socket, so without a
  // receive timeout that failure would block the test for good.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((*relay)->local_addr().port());
  ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  // Connecting a UDP socket sends nothing. It fixes the peer and makes the kernel choose the local
  // address, which is why the socket's own name is read only afterwards.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in self{};
  socklen_t self_len = sizeof self;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len);

  probe::TxId tx{};
  tx[0] = 7;
  auto request = probe::request(tx);
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::array<std::uint8_t, 128> buf;
  auto n = ::recv(fd, buf.data(), buf.size(), 0);
  ::close(fd);
  // On a timeout `recv` returns -1, so this must come before `n` is cast to an unsigned length.
  ASSERT_GT(n, 0) << "no answer from 127.0.0.2";
  auto answer = probe::parse_answer(ByteView(buf.data(), static_cast<std::size_t>(n)));
  ASSERT_TRUE(answer.has_value());
  // The answer must carry the id of this request, which ties it to the probe just sent.
  EXPECT_EQ(answer->tx, tx);
  char self_ip[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &self.sin_addr, self_ip, sizeof self_ip);
  // The relay must report the sender as it saw it, in "ip:port" form. The expected text comes from
  // the socket's own name, with the port converted from network byte order.
  EXPECT_EQ(answer->observed, std::string(self_ip) + ":" + std::to_string(ntohs(self.sin_port)));
  (*relay)->stop();
}

}  // namespace
}  // namespace quor::platform::net
