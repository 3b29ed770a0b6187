/*
 * Sends bursts through one UdpBatch and reads them back through another over loopback, checking
 * sender address, packet sizes, count and bytes. Both batches live through all the cases, so each
 * case also runs on whatever state the earlier sends left behind.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/udp_batch.h"

namespace quor::platform::net::detail {
namespace {

// A bound, non-blocking loopback UDP socket.
struct Socket {
  Socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // The port stays zero, so bind picks a free one and getsockname below reads it back for
    // `addr`.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Room for a burst of large packets before the reader comes.
    int buffer = 2 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = SocketAddr(boost::asio::ip::address_v4::loopback(), ntohs(a.sin_port));
  }
  ~Socket() { ::close(fd); }
  int fd;
  SocketAddr addr;
};

TEST(UdpBatch, ABurstArrivesAsTheSamePacketsInOrder) {
  Socket a, b;
  UdpBatch sender(a.fd), receiver(b.fd);
  struct Case {
    const char* name;
    std::size_t seg, count, last;
  };
  const Case cases[] = {
      {"one packet", 1280, 1, 1280},
      {"a full burst with a short last packet", 1280, kMaxBatch, 300},
      {"equal packets", 1000, 10, 1000},
      // More than one segmented send carries: each packet its own message.
      {"large packets beyond a segmented send", 60 * 1024, 8, 1000},
      // Segmented sends still work after one too large for them.
      {"a full burst after large packets", 1280, kMaxBatch, 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes burst;
    for (std::size_t i = 0; i < c.count; ++i) {
      std::size_t len = i + 1 == c.count ? c.last : c.seg;
      // Bytes wrap at 256 and each packet starts 7 higher than the one before (0, 7, 14), so
      // swapped neighbours fail the final comparison.
      for (std::size_t j = 0; j < len; ++j) burst.push_back(static_cast<std::uint8_t>(i * 7 + j));
    }
    // Only the segment size and the total are passed; a shorter last packet is what remains, as
    // 1000 bytes after seven of 61440.
    sender.send(b.addr, burst.data(), c.seg, burst.size());
    Bytes got;
    std::size_t packets = 0;
    // A lost packet ends the wait after 200 polls of up to 50 ms, about 10 s, instead of hanging.
    for (int tries = 0; tries < 200 && got.size() < burst.size(); ++tries) {
      pollfd p{b.fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      for (const auto& d : receiver.receive()) {
        EXPECT_EQ(d.from, a.addr);
        std::size_t expect = packets + 1 == c.count ? c.last : c.seg;
        EXPECT_EQ(d.payload.size(), expect) << "packet " << packets;
        got.insert(got.end(), d.payload.begin(), d.payload.end());
        ++packets;
      }
    }
    EXPECT_EQ(packets, c.count);
    EXPECT_TRUE(got == burst);
  }
}

}  // namespace
}  // namespace quor::platform::net::detail
