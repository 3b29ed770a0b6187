/*
 * Packs a ticket into bytes and text, and reads it back. The binary form is a version byte, a kind
 * byte, 32 key bytes, then a counted list of nodes, each with its id, an optional relay and
 * counted addresses. `DocTicket::to_string` and `read_ticket` walk these fields in the same order,
 * as do `write_address` and `read_address`, so a change to one side needs the same change to the
 * other. `DocTicket::parse` strips the text layer before `read_ticket` sees the bytes.
 */
#include "platform/docs/ticket.h"

#include <algorithm>
#include <cctype>

#include "core/base32.h"
#include "platform/gossip/wire.h"

namespace quor::platform::docs {
namespace {

constexpr std::string_view kPrefix = "doc";
constexpr std::uint8_t kVersion = 0;
constexpr std::uint8_t kV4 = 4;
constexpr std::uint8_t kV6 = 6;
// Binary form of the smallest node: id, no relay, no addresses.
constexpr std::size_t kMinNodeSize = 32 + 1 + 1;
// Family byte, four address bytes, two port bytes.
constexpr std::size_t kMinAddressSize = 1 + 4 + 2;
constexpr std::string_view kDamaged = "damaged document ticket";

std::string_view trim(std::string_view text) {
  // The cast matters: `std::isspace` is undefined for a negative `char`, which pasted non-ASCII
  // text can contain.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

void write_address(gossip::wire::Writer& w, const net::SocketAddr& addr) {
  if (addr.address().is_v4()) {
    w.u8(kV4);
    w.fixed(addr.address().to_v4().to_bytes());
  } else {
    w.u8(kV6);
    w.fixed(addr.address().to_v6().to_bytes());
  }
  // High byte first: port 8080 goes out as 31, then 144, and `read_address` rebuilds it as 31 *
  // 256 + 144.
  w.u8(static_cast<std::uint8_t>(addr.port() >> 8));
  w.u8(static_cast<std::uint8_t>(addr.port()));
}

Result<net::SocketAddr> read_address(gossip::wire::Reader& r) {
  std::uint8_t family = QUOR_TRY(r.u8());
  boost::asio::ip::address ip;
  if (family == kV4) {
    ip = boost::asio::ip::address_v4(QUOR_TRY(r.array<4>()));
  } else if (family == kV6) {
    ip = boost::asio::ip::address_v6(QUOR_TRY(r.array<16>()));
  } else {
    return fail(r.error());
  }
  auto port = QUOR_TRY(r.array<2>());
  return net::SocketAddr(ip, static_cast<std::uint16_t>(port[0] << 8 | port[1]));
}

Result<DocTicket> read_ticket(ByteView binary) {
  gossip::wire::Reader r(binary, std::string(kDamaged));
  std::uint8_t version = QUOR_TRY(r.u8());
  // Tested before anything else is read, since another version may lay out the rest differently;
  // it gets its own message, apart from damage.
  if (version != kVersion) return fail("document ticket of an unknown version");
  std::uint8_t kind = QUOR_TRY(r.u8());
  auto key = QUOR_TRY(r.array<32>());
  // Optional because `Capability` has no default constructor and the kind decides which one runs.
  std::optional<Capability> capability;
  if (kind == static_cast<std::uint8_t>(CapabilityKind::kWrite)) {
    capability.emplace(NamespaceSecret::from_bytes(key));
    // Cleared only after the secret has been built from it; the id in the other branch is public
    // and stays.
    core::crypto::wipe(key);
  } else if (kind == static_cast<std::uint8_t>(CapabilityKind::kRead)) {
    capability.emplace(QUOR_TRY(NamespaceId::from_bytes(key)));
  } else {
    return fail(r.error());
  }
  DocTicket ticket{*std::move(capability), {}};

  std::size_t count = QUOR_TRY(r.count(kMaxTicketNodes, kMinNodeSize));
  for (std::size_t i = 0; i < count; ++i) {
    net::NodeAddr node;
    node.node_id = QUOR_TRY(r.array<32>());
    std::uint8_t has_relay = QUOR_TRY(r.u8());
    // The flag must be exactly 0 or 1; a 2 is refused, not taken as true.
    if (has_relay > 1) return fail(r.error());
    if (has_relay) {
      ByteView url = QUOR_TRY(r.bytes(kMaxRelayUrl));
      node.relay_url.emplace(url.begin(), url.end());
    }
    std::size_t addresses = QUOR_TRY(r.count(kMaxTicketAddresses, kMinAddressSize));
    for (std::size_t j = 0; j < addresses; ++j) node.direct_addresses.push_back(QUOR_TRY(read_address(r)));
    ticket.nodes.push_back(std::move(node));
  }
  QUOR_TRY(r.finish());
  return ticket;
}

}  // namespace

CapabilityKind Capability::kind() const {
  // The alternative held is the only record of the right, so kind and key cannot disagree.
  return std::holds_alternative<NamespaceSecret>(key_) ? CapabilityKind::kWrite : CapabilityKind::kRead;
}

NamespaceId Capability::id() const {
  if (const auto* secret = std::get_if<NamespaceSecret>(&key_)) return secret->id();
  return std::get<NamespaceId>(key_);
}

net::NodeAddr addr_for_ticket(net::NodeAddr addr, AddrInfoOptions options) {
  // `kId` matches both tests and loses relay and addresses, `kRelayAndAddresses` matches neither
  // and keeps both; the node id always stays.
  if (options == AddrInfoOptions::kId || options == AddrInfoOptions::kAddresses) addr.relay_url.reset();
  if (options == AddrInfoOptions::kId || options == AddrInfoOptions::kRelay) addr.direct_addresses.clear();
  return addr;
}

std::string DocTicket::to_string() const {
  gossip::wire::Writer w;
  w.u8(kVersion);
  w.u8(static_cast<std::uint8_t>(capability.kind()));
  if (const NamespaceSecret* secret = capability.secret()) {
    w.fixed(secret->bytes());
  } else {
    w.fixed(capability.id().bytes());
  }
  w.varint(nodes.size());
  for (const net::NodeAddr& node : nodes) {
    w.fixed(node.node_id);
    w.u8(node.relay_url ? 1 : 0);
    if (node.relay_url) w.bytes(as_bytes(*node.relay_url));
    w.varint(node.direct_addresses.size());
    for (const net::SocketAddr& addr : node.direct_addresses) write_address(w, addr);
  }
  Bytes binary = w.take();
  std::string text = core::base32_encode(binary);
  core::crypto::wipe(binary);  // it may hold the document's secret
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return std::string(kPrefix) + text;
}

Result<DocTicket> DocTicket::parse(std::string_view text) {
  text = trim(text);
  // The size test keeps `std::equal` within the text and turns away a bare "doc". Only the text's
  // side is lowered, as `kPrefix` is lower case already, so "DOC" passes too.
  auto has_prefix = text.size() > kPrefix.size() &&
                    std::equal(kPrefix.begin(), kPrefix.end(), text.begin(), [](char a, char b) {
                      return a == std::tolower(static_cast<unsigned char>(b));
                    });
  if (!has_prefix) return fail("not a document ticket");
  auto binary = core::base32_decode(text.substr(kPrefix.size()));
  if (!binary) return fail(std::string(kDamaged));
  // The result is held, not returned at once, so that the wipe below also runs when reading fails.
  auto ticket = read_ticket(*binary);
  core::crypto::wipe(*binary);  // it may hold the document's secret
  return ticket;
}

}  // namespace quor::platform::docs
