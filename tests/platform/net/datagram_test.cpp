// How datagrams are packed into packets: a lone one goes at once, a burst
// shares packets, and either way each arrives whole.
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/net/net_fixture.h"

namespace quor::platform::net {
namespace {

class DatagramTest : public NetTest {
 protected:
  // Up to `n` datagrams, stopping once none has come for a while.
  std::vector<Bytes> receive_datagrams(std::size_t n) {
    return run([](Connection peer, std::size_t n) -> Task<std::vector<Bytes>> {
      std::vector<Bytes> got;
      while (got.size() < n) {
        auto d = co_await runtime::timeout(2s, peer.read_datagram());
        if (!d || !*d) break;
        got.push_back(std::move(**d));
      }
      co_return got;
    }(peer_, n));
  }

  // Distinct payloads, each `size` bytes.
  static std::vector<Bytes> payloads(std::size_t count, std::size_t size) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(pattern(size, static_cast<std::uint8_t>(i)));
    return out;
  }

  // Distinct payloads that carry their index in the first two bytes.
  static std::vector<Bytes> numbered(std::size_t count, std::size_t size) {
    auto out = payloads(count, size);
    for (std::size_t i = 0; i < count; ++i) {
      out[i][0] = static_cast<std::uint8_t>(i >> 8);
      out[i][1] = static_cast<std::uint8_t>(i);
    }
    return out;
  }

  static void expect_same_set(std::vector<Bytes> got, std::vector<Bytes> sent) {
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
};

TEST_F(DatagramTest, ALoneDatagramLeavesBeforeSendReturns) {
  connect_pair();
  for (int i = 0; i < 3; ++i) {
    // Longer apart than a burst: each is a voice frame of its own.
    std::this_thread::sleep_for(20ms);
    auto before = conn_.stats().udp_datagrams_sent;
    auto one = pattern(160, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(conn_.send_datagram(one).has_value());
    EXPECT_GT(conn_.stats().udp_datagrams_sent, before) << "datagram " << i << " waited for a flush";
    auto got = receive_datagrams(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], one);
  }
}

TEST_F(DatagramTest, ADatagramSoonAfterAnotherThatHasLeftGoesAtOnce) {
  connect_pair();
  // Each pair: one datagram, its arrival at the peer, then the next a few
  // hundred microseconds after the first, nothing having come back between.
  // With nothing left waiting to go, the second is on its way before its
  // send returns, however soon it follows. A pair whose first took longer
  // than a millisecond to arrive tells nothing and is sent again.
  int told = 0;
  for (int i = 0; i < 20 && told < 3; ++i) {
    std::this_thread::sleep_for(5ms);
    auto first_sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn_.send_datagram(pattern(100, 1)).has_value());
    ASSERT_EQ(receive_datagrams(1).size(), 1u);
    while (std::chrono::steady_clock::now() - first_sent < 400us) {
    }
    if (std::chrono::steady_clock::now() - first_sent > 900us) continue;
    auto before = conn_.stats().udp_datagrams_sent;
    ASSERT_TRUE(conn_.send_datagram(pattern(100, 2)).has_value());
    EXPECT_GT(conn_.stats().udp_datagrams_sent, before) << "pair " << i << ": the second waited for a burst";
    ASSERT_EQ(receive_datagrams(1).size(), 1u);
    ++told;
  }
  if (told == 0) GTEST_SKIP() << "no datagram arrived within a millisecond on this machine";
}

TEST_F(DatagramTest, ARequestAndItsAnswerLeaveAtOnceHoweverClose) {
  connect_pair();
  auto read_on_conn = [&] {
    return run([](Connection conn) -> Task<Result<Bytes>> {
      auto d = co_await runtime::timeout(2s, conn.read_datagram());
      if (!d) co_return fail("no answer came");
      co_return std::move(*d);
    }(conn_));
  };
  // Each side sends again well within a burst's gap of its last datagram,
  // but only after the other's came: a round trip, never a burst.
  for (int i = 0; i < 5; ++i) {
    auto request = pattern(100, static_cast<std::uint8_t>(i));
    auto before = conn_.stats().udp_datagrams_sent;
    ASSERT_TRUE(conn_.send_datagram(request).has_value());
    EXPECT_GT(conn_.stats().udp_datagrams_sent, before) << "request " << i << " waited for a flush";
    auto got = receive_datagrams(1);
    ASSERT_EQ(got.size(), 1u);
    auto peer_before = peer_.stats().udp_datagrams_sent;
    ASSERT_TRUE(peer_.send_datagram(got[0]).has_value());
    EXPECT_GT(peer_.stats().udp_datagrams_sent, peer_before) << "answer " << i << " waited for a flush";
    auto back = read_on_conn();
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, request);
  }
}

TEST_F(DatagramTest, AnAnswerCarriesTheAcknowledgementOfItsRequest) {
  connect_pair();
  // Both ends read without a time limit per read, as the application's
  // datagram readers do (a limit's own timer would take turns between the
  // read and the next send); the run as a whole has one.
  auto echo = rt_.spawn([](Connection peer) -> Task<void> {
    for (;;) {
      auto d = co_await peer.read_datagram();
      if (!d || !peer.send_datagram(*d)) co_return;
    }
  }(peer_));
  constexpr int kRounds = 100;
  auto sent_before = conn_.stats().udp_datagrams_sent;
  auto peer_before = peer_.stats().udp_datagrams_sent;
  auto pings = rt_.spawn([](Connection conn) -> Task<int> {
    int n = 0;
    for (; n < kRounds; ++n) {
      if (!conn.send_datagram(pattern(100, static_cast<std::uint8_t>(n)))) break;
      if (!co_await conn.read_datagram()) break;
    }
    co_return n;
  }(conn_));
  auto answered = run(runtime::timeout(30s, pings.join()));
  if (!answered) conn_.close(1, "no answer");  // ends the read that waits
  ASSERT_TRUE(answered && *answered) << "the pings did not finish";
  ASSERT_EQ(**answered, kRounds);
  // About a packet per message at each end (acknowledgements the peer's
  // timer sends now and then come on top); one sent alone just ahead of
  // each answer would make it two.
  EXPECT_LT(conn_.stats().udp_datagrams_sent - sent_before, kRounds * 7 / 4);
  EXPECT_LT(peer_.stats().udp_datagrams_sent - peer_before, kRounds * 7 / 4);
  echo.abort();
}

TEST_F(DatagramTest, ABurstSharesPacketsAndEveryDatagramArrives) {
  connect_pair();
  struct Case {
    std::size_t count, size;
  };
  // Small frames; a video frame's worth of near-full ones; as many as the
  // send queue holds (64), each as large as every path carries.
  for (auto c : {Case{40, 200}, Case{16, 1000}, Case{64, 1200}}) {
    SCOPED_TRACE(testing::Message() << c.count << " of " << c.size << " bytes");
    std::this_thread::sleep_for(20ms);
    auto sent = payloads(c.count, c.size);
    auto before = conn_.stats().udp_datagrams_sent;
    for (const auto& d : sent) ASSERT_TRUE(conn_.send_datagram(d).has_value());
    expect_same_set(receive_datagrams(c.count), sent);
    // A packet each would take `count`; together they take a few.
    EXPECT_LT(conn_.stats().udp_datagrams_sent - before, c.count / 2);
  }
}

TEST_F(DatagramTest, AFastSenderFillsLargePacketsInOrder) {
  connect_pair();
  // As many as the send queue holds, more than one loopback packet carries.
  auto sent = numbered(64, 1000);
  std::this_thread::sleep_for(20ms);
  auto before = conn_.stats().udp_datagrams_sent;
  for (const auto& d : sent) ASSERT_TRUE(conn_.send_datagram(d).has_value());
  auto got = receive_datagrams(sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "datagram " << i;
  // A packet each would take 64; full packets take a handful.
  EXPECT_LT(conn_.stats().udp_datagrams_sent - before, 16u);
}

TEST_F(DatagramTest, DatagramsWaitForABusyReaderInOrder) {
  connect_pair();
  // Several packets' worth, none read until all have come. They go in
  // batches the send queue holds, each on its way before the next.
  auto sent = numbered(600, 100);
  constexpr std::size_t kBatch = 32;
  for (std::size_t at = 0; at < sent.size(); at += kBatch) {
    auto before = conn_.stats().udp_datagrams_sent;
    for (std::size_t i = at; i < std::min(at + kBatch, sent.size()); ++i) {
      ASSERT_TRUE(conn_.send_datagram(sent[i]).has_value());
    }
    for (int wait = 0; wait < 100 && conn_.stats().udp_datagrams_sent < before + 2; ++wait) {
      std::this_thread::sleep_for(5ms);
    }
  }
  std::this_thread::sleep_for(300ms);
  auto got = receive_datagrams(sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "datagram " << i;
}

TEST_F(DatagramTest, ABurstBesideABusyStreamKeepsBothWhole) {
  connect_pair();
  auto echoed = rt_.spawn([](Connection peer) -> Task<Result<Bytes>> {
    auto streams = co_await peer.accept_bi();
    if (!streams) co_return fail(streams.error());
    co_return co_await streams->second.read_to_end(8 * 1024 * 1024);
  }(peer_));
  auto body = pattern(3 * 1024 * 1024 + 5, 7);
  auto writer = rt_.spawn([](Connection conn, Bytes body) -> Task<Status> {
    auto streams = co_await conn.open_bi();
    if (!streams) co_return fail(streams.error());
    auto written = co_await streams->first.write_all(body);
    if (!written) co_return written;
    co_return streams->first.finish();
  }(conn_, body));
  auto sent = payloads(48, 900);
  for (const auto& d : sent) ASSERT_TRUE(conn_.send_datagram(d).has_value());
  expect_same_set(receive_datagrams(sent.size()), sent);
  auto wrote = run(writer.join());
  ASSERT_TRUE(wrote.has_value() && wrote->has_value());
  auto got = run(echoed.join());
  ASSERT_TRUE(got.has_value() && got->has_value()) << (got && !*got ? got->error().message() : "");
  EXPECT_TRUE(**got == body);
}

}  // namespace
}  // namespace quor::platform::net
