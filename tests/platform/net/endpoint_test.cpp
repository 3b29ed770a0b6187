/*
 * Runs real endpoints against each other through the shared fixture and checks what a caller of
 * the connection layer sees: streams, datagrams, handshake results, close reasons, shutdown and
 * the addresses an endpoint knows. Tests that only need bytes to come back dial an echo server.
 * Tests that need both ends in hand either spawn `accept`, dial, then join the accepting task, or
 * let the fixture connect a pair. `run` drives a task to its result from the test body, so steps
 * are sequential unless a task was spawned. Joined and time-limited results are nested: the outer
 * value covers the wait, the inner one the operation.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/conn_core.h"
#include "tests/platform/net/net_fixture.h"

namespace quor::platform::net {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

TEST_F(NetTest, BidirectionalStreamCarriesBytesBothWaysBetweenProvenNodes) {
  auto server = echo_server();
  auto client = bind_endpoint();
  auto conn = dial(client, server);
  // Identity, protocol and path are checked before a stream is opened, so they have to be settled
  // by the time `dial` returns.
  EXPECT_EQ(conn.remote_node_id(), server.node_id());
  EXPECT_EQ(conn.alpn(), kEcho);
  EXPECT_EQ(conn.path_kind(), PathKind::direct);

  auto echoed = run(round_trip(conn, bytes_of("hello over quic")));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_EQ(*echoed, bytes_of("hello over quic"));

  // Several megabytes: flow control and the send buffer cap turn over.
  auto big = pattern(6 * 1024 * 1024 + 17, 3);
  auto echoed_big = run(round_trip(conn, big));
  ASSERT_TRUE(echoed_big.has_value()) << echoed_big.error().message();
  EXPECT_TRUE(*echoed_big == big);

  auto stats = conn.stats();
  // A loose floor: the big echo alone sends 6,291,473 bytes, so staying at 100 datagrams would
  // take an average of about 62,900 bytes in each.
  EXPECT_GT(stats.udp_datagrams_sent, 100u);
  EXPECT_GT(stats.rtt.count(), 0);
}

// Loopback carries far more than the 1,280 bytes a packet holds on other
// paths: a megabyte goes in a fraction of the packets it would take there.
TEST_F(NetTest, ALoopbackPathCarriesLargerPackets) {
  auto server = echo_server();
  auto client = bind_endpoint();
  auto conn = dial(client, server);
  constexpr std::size_t kBytes = 1024 * 1024;
  auto echoed = run(round_trip(conn, pattern(kBytes, 4)));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_TRUE(*echoed == pattern(kBytes, 4));
  // Integer division gives 1,048,576 / 1280 = 819, then 409. Passing takes at most 408 datagrams,
  // so they must average over 2,500 bytes, which packets of 1,280 bytes cannot reach.
  EXPECT_LT(conn.stats().udp_datagrams_sent, kBytes / 1280 / 2);
}

// Every 4-byte word holds its own offset: a packet that arrived out of place
// or twice changes the bytes, whatever its size.
Bytes offset_words(std::size_t n) {
  Bytes b(n);
  // Writes the word's index, low byte first: offsets 1028 to 1031 belong to word 257 and hold 1,
  // 1, 0, 0. A length that is not a multiple of four ends in a cut-off word.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i / 4) >> (8 * (i % 4)));
  return b;
}

// A loopback flush hands several full-size packets to the kernel in one
// call; a stream sent that way, both ways, with a short tail, comes back
// whole and in order.
TEST_F(NetTest, ALoopbackStreamSentInMultiPacketBurstsArrivesInOrder) {
  auto server = echo_server();
  auto client = bind_endpoint();
  auto conn = dial(client, server);
  // 4093 is 4 * 1023 + 1, so the data ends one byte into a word and the last packet is unlikely to
  // be a full one. Word indexes stay far below 2^32, so no two whole words are alike.
  auto data = offset_words(12 * 1024 * 1024 + 4093);
  auto echoed = run(round_trip(conn, data));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  // Checked before the contents, so an echo that is cut short is reported as two sizes and not
  // just as a failed comparison.
  ASSERT_EQ(echoed->size(), data.size());
  EXPECT_TRUE(*echoed == data);
}

TEST_F(NetTest, AcceptorLearnsTheDiallersNodeId) {
  auto server = bind_endpoint();
  server.set_alpns({kEcho});
  auto client = bind_endpoint();
  // Accepting runs as its own task because `dial` holds the test body until the handshake has
  // ended.
  auto accepted = rt_.spawn(server.accept());
  auto conn = dial(client, server);
  auto incoming = run(accepted.join());
  // The outer value says that the task was joined, the inner one that `accept` yielded a
  // connection; both must hold before the double dereference below.
  ASSERT_TRUE(incoming.has_value());
  ASSERT_TRUE(incoming->has_value());
  EXPECT_EQ((*incoming)->connection.remote_node_id(), client.node_id());
  EXPECT_EQ((*incoming)->connection.alpn(), kEcho);
}

TEST_F(NetTest, DialingAnAddressThatHoldsAnotherKeyFailsTheHandshake) {
  auto server = echo_server();
  auto client = bind_endpoint();
  NodeAddr wrong = addr_of(server);
  // Only the id is replaced. The packets still reach a live server, which can prove just its own
  // key, so the dial fails on identity and not because nobody answers.
  wrong.node_id = core::crypto::SigningKey::generate().public_key();
  auto conn = run(client.connect(wrong, kEcho));
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().message().find("did not prove the key"), std::string::npos) << conn.error().message();
}

TEST_F(NetTest, UnknownProtocolIsRefused) {
  auto server = echo_server();
  auto client = bind_endpoint();
  auto conn = run(client.connect(addr_of(server), "quor/unknown/0"));
  ASSERT_FALSE(conn.has_value());
  // The error has to name the protocol that was asked for, which tells this refusal from a server
  // that could not be reached.
  EXPECT_NE(conn.error().message().find("does not accept protocol quor/unknown/0"), std::string::npos)
      << conn.error().message();
  // The same server still serves its own protocol.
  auto good = run(client.connect(addr_of(server), kEcho));
  EXPECT_TRUE(good.has_value());
}

TEST_F(NetTest, UnidirectionalStreamsAndDatagrams) {
  auto server = bind_endpoint();
  server.set_alpns({kEcho});
  auto client = bind_endpoint();
  auto accepted = rt_.spawn(server.accept());
  auto conn = dial(client, server);
  auto incoming = run(accepted.join());
  ASSERT_TRUE(incoming.has_value() && incoming->has_value());
  auto peer = (*incoming)->connection;

  auto got = run([](Connection conn, Connection peer) -> Task<Result<Bytes>> {
    auto send = co_await conn.open_uni();
    if (!send) co_return fail(send.error());
    auto w = co_await send->write_all(bytes_of("one way"));
    if (!w) co_return fail(w.error());
    (void)send->finish();
    // A QUIC peer learns of a stream from the first frame sent on it. One coroutine plays both
    // sides here, so accepting before the write would wait for something that this same coroutine
    // has yet to send.
    auto recv = co_await peer.accept_uni();
    if (!recv) co_return fail(recv.error());
    co_return co_await recv->read_to_end(100);
  }(conn, peer));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, bytes_of("one way"));

  EXPECT_GE(conn.max_datagram_size(), 1200u);
  auto full = pattern(1200, 9);
  auto datagram = run([](Connection conn, Connection peer, Bytes full) -> Task<Result<Bytes>> {
    // Datagrams are unreliable: send until one arrives.
    for (int i = 0; i < 20; ++i) {
      // A failed send is a local error and ends the test at once; only silence on the other side
      // leads to another try.
      if (auto s = conn.send_datagram(full); !s) co_return fail(s.error());
      // Twenty tries of 200 ms bound the waiting to about four seconds. Every copy has the same
      // bytes, so a late arrival from an earlier try counts as well.
      auto d = co_await runtime::timeout(200ms, peer.read_datagram());
      // An empty `d` means the time ran out. Otherwise it holds the read's own result, so a read
      // error is returned as it is and not retried.
      if (d) co_return std::move(*d);
    }
    co_return fail("no datagram arrived");
  }(conn, peer, full));
  ASSERT_TRUE(datagram.has_value()) << datagram.error().message();
  EXPECT_EQ(*datagram, full);

  // One byte over the advertised limit must be refused by the call itself, since a datagram that
  // is silently dropped would look like ordinary loss.
  auto too_big = conn.send_datagram(pattern(conn.max_datagram_size() + 1, 1));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_NE(too_big.error().message().find("datagram too large"), std::string::npos);
}

TEST_F(NetTest, StreamReadLimitsAndBrokenStreams) {
  auto server = bind_endpoint();
  server.set_alpns({kEcho});
  auto client = bind_endpoint();
  auto accepted = rt_.spawn(server.accept());
  auto conn = dial(client, server);
  auto incoming = run(accepted.join());
  ASSERT_TRUE(incoming.has_value() && incoming->has_value());
  auto peer = (*incoming)->connection;

  // One row of the table: how much is written, how the writer ends the stream, how the reader
  // takes it and what should come of it. The rows share one connection, so a stream that breaks in
  // one row must leave the connection usable for the next.
  struct Case {
    const char* name;
    std::size_t bytes;
    // `drop` calls neither `finish` nor `reset`: it leaves the ending to the send half's
    // destructor, which the peer must see as a reset and not as a clean end.
    enum { finish, reset, drop } end;
    enum { to_end, exact } read;
    std::size_t limit;  // read_to_end limit or read_exact size
    const char* error;  // expected error text, nullptr for success
  };
  // The limits are inclusive: 1000 bytes pass a limit of 1000 and 1001 do not. An exact read of 11
  // bytes from a 10-byte stream must fail and report how far it got.
  const Case cases[] = {
      {"exactly at the limit", 1000, Case::finish, Case::to_end, 1000, nullptr},
      {"one byte over the limit", 1001, Case::finish, Case::to_end, 1000, "longer than 1000 bytes"},
      {"exact read of a short stream", 10, Case::finish, Case::exact, 11, "ended after 10 of 11 bytes"},
      {"reset by the writer", 10, Case::reset, Case::to_end, 100, "reset the stream (code 7)"},
      {"writer dropped without finishing", 10, Case::drop, Case::to_end, 100, "reset the stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run([](Connection conn, Connection peer, Case c) -> Task<Status> {
      auto streams = co_await conn.open_bi();
      if (!streams) co_return fail(streams.error());
      {
        // Moves the send half into this inner scope so that it is destroyed at the closing brace,
        // before the peer reads. Left in `streams`, it would live until the coroutine ends, and
        // the `drop` row would have its reader wait for an end that had not been sent.
        auto send = std::move(streams->first);
        auto w = co_await send.write_all(pattern(c.bytes, 1));
        if (!w) co_return fail(w.error());
        if (c.end == Case::finish) (void)send.finish();
        if (c.end == Case::reset) send.reset(7);
        // Waits only for a finished stream, whose bytes must all arrive. The other two endings cut
        // the stream off, so there is no delivery to wait for.
        if (c.end == Case::finish) (void)co_await send.flushed();
      }  // dropped here
      auto theirs = co_await peer.accept_bi();
      if (!theirs) co_return fail(theirs.error());
      if (c.read == Case::to_end) {
        auto r = co_await theirs->second.read_to_end(c.limit);
        if (!r) co_return fail(r.error());
        if (*r != pattern(c.bytes, 1)) co_return fail("wrong bytes");
        co_return ok();
      }
      // The buffer's size is the number of bytes asked for, so `limit` means a required length
      // here and an upper bound in the branch above.
      Bytes buf(c.limit);
      co_return co_await theirs->second.read_exact(buf);
    }(conn, peer, c));
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_NE(outcome.error().message().find(c.error), std::string::npos) << outcome.error().message();
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
    }
  }
}

TEST_F(NetTest, AWriteThatCannotWaitQueuesAllOrNothing) {
  // A fatal assertion inside a helper returns from that helper only. The wrapper ends this test as
  // well, so `conn_` and `peer_` are not used after a failed setup.
  ASSERT_NO_FATAL_FAILURE(connect_pair());
  auto outcome = run([](Connection conn, Connection peer) -> Task<Status> {
    auto streams = co_await conn.open_bi();
    if (!streams) co_return fail(streams.error());
    SendStream& send = streams->first;
    if (!send.try_write_all(pattern(100, 1))) co_return fail("a write with room was refused");
    // One byte more than the whole buffer cannot fit even when it is empty, so the refusal does
    // not depend on how much of the first 100 bytes has already left.
    if (send.try_write_all(pattern(detail::kStreamSendBuffer + 1, 2))) co_return fail("more than the buffer took");
    if (!send.try_write_all(pattern(100, 3))) co_return fail("the write after a refused one was refused");
    (void)send.finish();
    auto theirs = co_await peer.accept_bi();
    if (!theirs) co_return fail(theirs.error());
    auto got = co_await theirs->second.read_to_end(1 << 20);
    if (!got) co_return fail(got.error());
    // The peer must read exactly 200 bytes, the first write followed directly by the third. Any
    // part of the refused write that had been queued would sit between them and break the
    // comparison.
    Bytes want = pattern(100, 1);
    Bytes second = pattern(100, 3);
    want.insert(want.end(), second.begin(), second.end());
    if (*got != want) co_return fail("the peer read " + std::to_string(got->size()) + " other bytes");

    auto reset = co_await conn.open_bi();
    if (!reset) co_return fail(reset.error());
    reset->first.reset(7);
    // A single byte would fit in the buffer, so the refusal can only come from the reset.
    if (reset->first.try_write_all(pattern(1, 1))) co_return fail("a reset stream took a write");
    co_return ok();
  }(conn_, peer_));
  EXPECT_TRUE(outcome.has_value()) << outcome.error().message();
}

// A read that can end without waiting answers at once; one that would wait
// answers nothing and takes nothing.
TEST_F(NetTest, AReadThatNeedNotWaitAnswersAtOnce) {
  ASSERT_NO_FATAL_FAILURE(connect_pair());
  auto opened = run(conn_.open_bi());
  ASSERT_TRUE(opened.has_value());
  // These names refer into `opened`, which therefore has to stay alive and unmoved for the rest of
  // the test.
  auto& [send, recv] = *opened;
  ASSERT_TRUE(send.try_write_all(bytes_of("hello")));
  ASSERT_TRUE(send.finish().has_value());

  std::array<std::uint8_t, 16> out{};
  EXPECT_FALSE(recv.try_read(out).has_value());  // nothing has come back
  auto theirs = run(peer_.accept_bi());
  ASSERT_TRUE(theirs.has_value());
  auto asked = run(theirs->second.read_to_end(64));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, bytes_of("hello"));
  ASSERT_TRUE(run(theirs->first.write_all(bytes_of("world"))).has_value());
  ASSERT_TRUE(theirs->first.finish().has_value());

  // The first byte is waited for; the rest came with it.
  auto first = run(recv.read(std::span(out).first(1)));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1u);
  const auto rest = recv.try_read(std::span(out).subspan(1));
  // Three layers: an empty outer optional means the read would have to wait, the inner result says
  // whether the read failed, and the value is the byte count. Zero bytes marks the end of the
  // stream, which is why "nothing yet" needs a layer of its own.
  ASSERT_TRUE(rest.has_value() && rest->has_value());
  EXPECT_EQ(**rest, 4u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "world");
  // Once the end is here it is answered at once, again and again.
  auto end = run(recv.read(out));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 0u);
  const auto again = recv.try_read(out);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, 0u);
}

TEST_F(NetTest, CloseCodeAndReasonReachThePeer) {
  auto server = bind_endpoint();
  server.set_alpns({kEcho});
  auto client = bind_endpoint();
  auto accepted = rt_.spawn(server.accept());
  auto conn = dial(client, server);
  auto incoming = run(accepted.join());
  ASSERT_TRUE(incoming.has_value() && incoming->has_value());
  auto peer = (*incoming)->connection;
  // While the connection is open there is no reason to report, so the one seen below comes from
  // the close that follows.
  EXPECT_FALSE(peer.close_reason().has_value());

  conn.close(0, "done");
  auto seen = run(runtime::timeout(5s, peer.closed()));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->kind, CloseReason::Kind::closed_by_peer);
  EXPECT_EQ(seen->code, 0u);
  EXPECT_EQ(seen->reason, "done");
  // Already closed: answers at once, and so does this side.
  EXPECT_EQ(run(peer.closed()), *seen);
  // Both sides record the same close, but the kind depends on who started it.
  EXPECT_EQ(run(conn.closed()).kind, CloseReason::Kind::closed_locally);
  // Operations on a closed connection fail rather than hang.
  auto late = run(conn.open_bi());
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().message().find("connection lost"), std::string::npos);
}

TEST_F(NetTest, ReasonSurvivesACloseRightAfterTheHandshake) {
  // Closing before the handshake is confirmed sends the close in the
  // handshake's own packets too, where the reason is stripped; the peer must
  // still learn the reason.
  for (bool client_closes : {true, false}) {
    SCOPED_TRACE(client_closes ? "the dialler closes" : "the acceptor closes");
    auto server = bind_endpoint();
    server.set_alpns({kEcho});
    auto client = bind_endpoint();
    // The endpoint and the flag are parameters, not captures. Parameters are kept in the
    // coroutine's frame, while captures would live in the lambda object, a temporary that is gone
    // after this statement while the spawned task still runs.
    auto accepted = rt_.spawn([](Endpoint server, bool close) -> Task<std::optional<Connection>> {
      auto in = co_await server.accept();
      if (!in) co_return std::nullopt;
      if (close) in->connection.close(3, "done");
      co_return in->connection;
    }(server, !client_closes));
    auto conn = dial(client, server);
    if (client_closes) conn.close(3, "done");
    auto incoming = run(accepted.join());
    ASSERT_TRUE(incoming.has_value() && incoming->has_value());
    // Picks the side that did not close, since that is the one that has to learn the code and the
    // reason from the wire.
    auto peer = client_closes ? **incoming : conn;
    auto seen = run(runtime::timeout(5s, peer.closed()));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->kind, CloseReason::Kind::closed_by_peer);
    EXPECT_EQ(seen->code, 3u);
    EXPECT_EQ(seen->reason, "done");
  }
}

TEST_F(NetTest, HandlersThatEndAtOnceLeaveTheRouterServing) {
  // A handler that returns without waiting ends its task while the router is
  // still filing it; neither side may wait on the other.
  struct Quick : ProtocolHandler {
    // Atomic because the handlers count from runtime tasks while the test body polls the value.
    std::atomic<int> served{0};
    Task<Status> accept(Connection) override {
      ++served;
      co_return ok();
    }
  };
  auto quick = std::make_shared<Quick>();
  auto server = bind_endpoint();
  // The fixture's list keeps the router alive while the clients dial, and `routers_.back()` is
  // used below to shut it down.
  routers_.push_back(Router::Builder(server).accept(kEcho, quick).spawn());
  auto client = bind_endpoint();
  for (int i = 0; i < 20; ++i) {
    auto conn = run(runtime::timeout(10s, client.connect(addr_of(server), kEcho)));
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->has_value()) << conn->error().message();
  }
  // A dial can succeed before the server has run the handler, so the count may lag behind the
  // connections. Polls for up to 500 * 10 ms, about five seconds, and stops early once all 20 are
  // in.
  for (int i = 0; i < 500 && quick->served.load() < 20; ++i) run(runtime::sleep(10ms));
  EXPECT_EQ(quick->served.load(), 20);
  auto stopped = run(runtime::timeout(10s, routers_.back().shutdown()));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->has_value());
}

TEST_F(NetTest, AThousandConcurrentStreams) {
  auto server = echo_server();
  auto client = bind_endpoint();
  auto conn = dial(client, server);
  std::vector<runtime::JoinHandle<Result<Bytes>>> tasks;
  for (int i = 0; i < 1000; ++i) {
    // Every stream is started before the first is joined, so many are open together. Seeds repeat
    // after 256, as streams 0 and 256 both use 0, but the lengths run from 100 to 1099 without
    // repeating, so an answer delivered to the wrong stream is still noticed.
    tasks.push_back(rt_.spawn(round_trip(conn, pattern(100 + i, static_cast<std::uint8_t>(i)))));
  }
  int good = 0;
  for (int i = 0; i < 1000; ++i) {
    auto r = run(tasks[i].join());
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value()) << r->error().message();
    if (**r == pattern(100 + i, static_cast<std::uint8_t>(i))) ++good;
  }
  EXPECT_EQ(good, 1000);
}

TEST_F(NetTest, EndpointCloseEndsOpenConnectionsAndReturns) {
  auto server = echo_server();
  auto client = bind_endpoint();
  std::vector<Connection> conns;
  for (int i = 0; i < 5; ++i) conns.push_back(dial(client, server));
  // Two closes at once (a node stopped from two places) share the work.
  // Each is bounded by its own drain limit; the generous outer limit only
  // keeps a hang from stalling the suite.
  auto first = rt_.spawn(server.close());
  auto second = rt_.spawn(server.close());
  for (auto* closing : {&first, &second}) {
    auto closed = run(runtime::timeout(10s, closing->join()));
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->has_value()) << closed->error().message();
  }
  // The five client connections were left open, so each must hear of the shutdown from the server,
  // with its reason, and not by timing out.
  for (auto& c : conns) {
    auto why = run(runtime::timeout(5s, c.closed()));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind, CloseReason::Kind::closed_by_peer);
    EXPECT_EQ(why->reason, "endpoint closed") << why->text();
  }
  EXPECT_TRUE(server.is_closed());
  // Closing again is harmless and quick.
  EXPECT_TRUE(run(runtime::timeout(10s, server.close())).has_value());
}

TEST_F(NetTest, BindErrors) {
  EndpointOptions bad;
  bad.bind_addr = "0.0.0.0:notaport";
  auto e1 = run(Endpoint::bind(rt_.executor(), std::move(bad)));
  ASSERT_FALSE(e1.has_value());
  // `rfind` with position 0 looks only at the start of the text, so this is a prefix test: 0 when
  // the message begins this way, `npos` otherwise.
  EXPECT_EQ(e1.error().message().rfind("invalid bind address", 0), 0u) << e1.error().message();

  auto taken = bind_endpoint();
  EndpointOptions same;
  // Asks for the very address that `taken` holds. That endpoint stays in scope, so its socket is
  // still bound when the second bind is tried.
  same.bind_addr = socket_addr_text(taken.bound_sockets().front());
  auto e2 = run(Endpoint::bind(rt_.executor(), std::move(same)));
  ASSERT_FALSE(e2.has_value());
  EXPECT_NE(e2.error().message().find("binding"), std::string::npos) << e2.error().message();
}

TEST_F(NetTest, DialByBareNodeIdUsesAddressesLearnedBefore) {
  auto server = echo_server();
  auto client = bind_endpoint();
  // The failed dial comes first to show that the client starts without an address for this node,
  // and that the failure does not spoil the later dial with the same id.
  auto unknown = run(client.connect(server.node_id(), kEcho));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message().find("no address is known"), std::string::npos);

  client.add_node_addr(addr_of(server));
  auto conn = run(client.connect(server.node_id(), kEcho));
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  EXPECT_EQ(conn->remote_node_id(), server.node_id());
}

TEST_F(NetTest, RemoteInfoTellsTheWaysInUseFromTheOnesOnlyKnown) {
  auto server = echo_server();
  auto client = bind_endpoint();
  EXPECT_FALSE(client.remote_info(server.node_id()));

  auto conn = dial(client, server);
  // Sends data over the path before asking about it, so that the address can be reported as
  // active.
  auto echoed = run(round_trip(conn, bytes_of("ping")));
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  auto info = client.remote_info(server.node_id());
  ASSERT_TRUE(info);
  const std::string used = socket_addr_text(server.bound_sockets().front());
  ASSERT_EQ(info->size(), 1u);  // the dialled address, once, though it was learned too
  EXPECT_EQ(info->front().kind, RemoteAddr::Kind::direct);
  EXPECT_EQ(info->front().text, used);
  EXPECT_TRUE(info->front().active);

  // A node with a fresh key that is only described and not dialled, so both of its ways must be
  // listed as known but inactive.
  NodeAddr other;
  other.node_id = core::crypto::SigningKey::generate().public_key();
  other.relay_url = "https://relay.example/";
  other.direct_addresses = {SocketAddr(boost::asio::ip::make_address("127.0.0.1"), 9)};
  client.add_node_addr(other);
  info = client.remote_info(other.node_id);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->size(), 2u);
  // The checks go by index, so they also fix the order: direct addresses first, then the relay.
  EXPECT_EQ((*info)[0].kind, RemoteAddr::Kind::direct);
  EXPECT_EQ((*info)[0].text, "127.0.0.1:9");
  EXPECT_FALSE((*info)[0].active);
  EXPECT_EQ((*info)[1].kind, RemoteAddr::Kind::relay);
  EXPECT_EQ((*info)[1].text, "https://relay.example/");
  EXPECT_FALSE((*info)[1].active);
}

}  // namespace
}  // namespace quor::platform::net
