/*
 * Converts node ids, socket addresses and whole node addresses to text and back. The JSON form
 * passes through a struct of plain strings, so each id and address is judged by the same parsers
 * that serve single values, and one bad entry fails the whole read.
 */
#include "platform/net/node_addr.h"

#include <charconv>

#include "core/hex.h"
#include "core/public_key.h"
#include "formats/json/record.h"

namespace quor::platform::net {

namespace {

struct NodeAddrWire {
  std::string node_id;
  std::optional<std::string> relay_url;
  std::vector<std::string> direct_addresses;
};

}  // namespace
}  // namespace quor::platform::net

// A specialization has to stand in a namespace that encloses its template, so the surrounding
// namespace is closed for it and reopened below. It must come before the first read or write of
// the struct.
template <>
struct quor::formats::json::Record<quor::platform::net::NodeAddrWire> {
  using T = quor::platform::net::NodeAddrWire;
  static constexpr std::string_view name = "NodeAddr";
  static constexpr auto fields = std::tuple{
      json::required("node_id", &T::node_id),
      json::optional("relay_url", &T::relay_url),
      json::defaulted("direct_addresses", &T::direct_addresses),
  };
};

namespace quor::platform::net {

std::string node_id_text(const NodeId& id) { return core::public_key_text(id); }

Result<NodeId> parse_node_id(std::string_view text) { return core::parse_public_key(text); }

// Two nodes can share these ten characters, so the result does not identify a node.
std::string short_id(const NodeId& id) { return node_id_text(id).substr(0, 10); }

// IPv6 text contains colons itself; the brackets let parse_socket_addr() find where the port
// begins.
std::string socket_addr_text(const SocketAddr& addr) {
  if (addr.address().is_v6()) return "[" + addr.address().to_string() + "]:" + std::to_string(addr.port());
  return addr.address().to_string() + ":" + std::to_string(addr.port());
}

Result<SocketAddr> parse_socket_addr(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return fail("not a socket address: " + std::string(text));
    // For "[::1]:443" the match is at 4, so the host is the 3 characters from 1 and the port
    // starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // Without brackets just one colon is allowed, so a bare "::1:443", which could be read two
    // ways, is refused.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return fail("not a socket address: " + std::string(text));
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Parsing must consume the whole port, so "80x" fails. The range test comes before the cast
  // below, which would turn 70000 into 4464.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail("not a port number: " + std::string(port));
  }
  boost::system::error_code bad;
  // Accepts literal addresses only; a host name fails here and no lookup is made.
  auto address = boost::asio::ip::make_address(std::string(host), bad);
  if (bad) return fail("not an IP address: " + std::string(host));
  return SocketAddr(address, static_cast<unsigned short>(value));
}

std::string node_addr_to_json(const NodeAddr& addr) {
  NodeAddrWire wire{node_id_text(addr.node_id), addr.relay_url, {}};
  for (const auto& a : addr.direct_addresses) wire.direct_addresses.push_back(socket_addr_text(a));
  return formats::json::write(wire);
}

Result<NodeAddr> node_addr_from_json(std::string_view text) {
  auto wire = formats::json::read<NodeAddrWire>(text);
  if (!wire) return fail(wire.error().context("reading a node address"));
  NodeAddr out;
  out.node_id = QUOR_TRY(with_context(parse_node_id(wire->node_id), "reading a node address"));
  out.relay_url = wire->relay_url;
  for (const auto& a : wire->direct_addresses) {
    out.direct_addresses.push_back(QUOR_TRY(with_context(parse_socket_addr(a), "reading a node address")));
  }
  return out;
}

}  // namespace quor::platform::net
