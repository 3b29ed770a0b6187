/*
 * Sends one datagram to a multicast group from one socket and reports whether another, joined to
 * that group, becomes readable within two seconds.
 */
#include "tests/support/net/multicast.h"

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quor::testing {

bool multicast_loops_back(const std::string& group, std::uint16_t port) {
  namespace mc = boost::asio::ip::multicast;
  using boost::asio::ip::udp;
  boost::asio::io_context io;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address_v4(group, ec);
  if (ec) return false;
  udp::socket rx(io), tx(io);
  rx.open(udp::v4(), ec);
  // From here each step runs only while ec is clear, so the first failure survives to the check
  // below.
  if (!ec) rx.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) rx.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
  if (!ec) rx.set_option(mc::join_group(addr), ec);
  if (!ec) tx.open(udp::v4(), ec);
  if (!ec) tx.set_option(mc::enable_loopback(true), ec);
  if (!ec) tx.send_to(boost::asio::buffer("probe", 5), udp::endpoint(addr, port), 0, ec);
  if (ec) return false;
  pollfd p{rx.native_handle(), POLLIN, 0};
  // 0 is a timeout and -1 an error; both count as no.
  return ::poll(&p, 1, 2000) == 1;
}

}  // namespace quor::testing
