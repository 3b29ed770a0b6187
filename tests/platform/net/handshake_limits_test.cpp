// A stranger flooding an endpoint with handshakes it never finishes: the
// endpoint holds no more than its bound, and a real peer dialling during the
// flood is still served.
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "platform/net/endpoint_core.h"
#include "tests/platform/net/net_fixture.h"

namespace quor::platform::net {
namespace {

using boost::asio::ip::udp;

class HandshakeFloodTest : public NetTest {
 protected:
  // `n` first flights of distinct connections, as a real dialler sends
  // them: dials to a socket that never answers, caught there.
  std::vector<Bytes> initials(std::size_t n) {
    boost::asio::io_context io;
    udp::socket silent(io, udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    auto dialler = bind_endpoint();
    NodeAddr nowhere{.node_id = core::crypto::SigningKey::generate().public_key(),
                     .direct_addresses = {silent.local_endpoint()}};
    // A dial that sent nothing must not hang the test.
    timeval wait{.tv_sec = 20, .tv_usec = 0};
    setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    // One flight per connection id, one dial at a time, so the socket's
    // buffer takes each (a dial resends its first flight until it gives up).
    std::vector<runtime::JoinHandle<Result<Connection>>> dials;
    std::map<Bytes, Bytes> by_dcid;
    std::vector<std::uint8_t> buf(65536);  // a loopback first flight fills a large packet
    while (by_dcid.size() < n) {
      if (dials.size() == by_dcid.size()) dials.push_back(rt_.spawn(dialler.connect(nowhere, kEcho)));
      auto got = ::recv(silent.native_handle(), buf.data(), buf.size(), 0);
      if (got <= 0) break;
      if (got < 7 || got < 6 + buf[5]) continue;
      by_dcid.emplace(Bytes(buf.begin() + 6, buf.begin() + 6 + buf[5]), Bytes(buf.begin(), buf.begin() + got));
    }
    for (auto& d : dials) d.abort();
    rt_.block_on(dialler.close());
    std::vector<Bytes> out;
    for (auto& [dcid, packet] : by_dcid) out.push_back(std::move(packet));
    return out;
  }

  // Sends the flights to `server` from the sockets in turn. Until `bound`
  // is reached each goes once the one before was taken up (and again if it
  // was lost on the way), so the table really fills; the rest go at once.
  void replay(const Endpoint& server, const std::vector<Bytes>& flights, std::vector<udp::socket>& from,
              std::size_t bound) {
    const SocketAddr to = server.bound_sockets().front();
    for (std::size_t i = 0; i < flights.size(); ++i) {
      auto& socket = from[i % from.size()];
      socket.send_to(boost::asio::buffer(flights[i]), to);
      for (int tries = 0; i < bound && server.load().handshaking <= i && tries < 20; ++tries) {
        auto until = std::chrono::steady_clock::now() + 1s;
        while (server.load().handshaking <= i && std::chrono::steady_clock::now() < until) {
          rt_.block_on(runtime::sleep(1ms));
        }
        if (server.load().handshaking <= i) socket.send_to(boost::asio::buffer(flights[i]), to);
      }
    }
  }
};

struct FloodCase {
  const char* name;
  int sources;           // loopback addresses the stranger sends from: 127.0.0.1 is the real peer's too
  std::size_t flights;   // handshakes it starts and never finishes
  std::size_t bound;     // what the endpoint may hold of them
};

TEST_F(HandshakeFloodTest, HandshakesNeverFinishedStayUnderTheBoundAndARealPeerIsServed) {
  const FloodCase cases[] = {
      {"one source shared with the real peer", 1, 150, detail::kMaxHandshakingPerSource},
      {"eight sources filling the table", 8, 400, detail::kMaxHandshaking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = echo_server();
    auto flights = initials(c.flights);
    ASSERT_EQ(flights.size(), c.flights);
    boost::asio::io_context io;
    std::vector<udp::socket> stranger;
    for (int s = 0; s < c.sources; ++s) {
      auto at = boost::asio::ip::make_address("127.0.0." + std::to_string(1 + (c.sources > 1 ? s + 1 : 0)));
      stranger.emplace_back(io, udp::endpoint(at, 0));
    }
    replay(server, flights, stranger, c.bound);

    // The real peer arrives last and still gets in, within the flood. Its
    // packets queue behind the flood's, so once it is in, the server has
    // read every flight.
    auto client = bind_endpoint();
    auto conn = rt_.block_on(runtime::timeout(8s, client.connect(addr_of(server), kEcho)));
    ASSERT_TRUE(conn.has_value()) << "the dial waited past the flood's handshakes";
    ASSERT_TRUE(conn->has_value()) << conn->error().message();
    auto echoed = run(round_trip(**conn, bytes_of("still here")));
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
    EXPECT_EQ(*echoed, bytes_of("still here"));

    auto load = server.load();
    EXPECT_LE(load.handshaking, c.bound);
    EXPECT_GE(load.handshaking, c.bound - 1) << "the flood did not fill the table";
    // The stranger's handshakes, the real peer's connection and nothing
    // else: those that gave way hold nothing.
    EXPECT_LE(load.connections, c.bound + 1);
  }
}

}  // namespace
}  // namespace quor::platform::net
