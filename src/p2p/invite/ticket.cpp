/*
 * Converts join tickets to and from the text people paste, and peer addresses to and from the form
 * tickets carry. `encode` writes JSON, wraps it in base64 and adds the prefix; `decode` undoes
 * those steps in reverse. The two must agree on prefix, alphabet and padding, or tickets written
 * here could no longer be read here.
 */
#include "src/p2p/invite/ticket.h"

#include "core/base64.h"
#include "core/hex.h"
#include "core/unicode.h"

namespace quor::p2p::invite {

bool looks_like(std::string_view text) { return core::trim_white_space(text).starts_with(kTicketPrefix); }

Result<JoinTicket> decode(std::string_view text) {
  text = core::trim_white_space(text);
  if (!text.starts_with(kTicketPrefix)) return fail("that is not a Quor invite");
  auto bytes = core::base64_decode(text.substr(kTicketPrefix.size()), core::Base64Alphabet::url_safe,
                                   core::Base64Padding::unpadded);
  if (!bytes) return fail(std::move(bytes).error().context("that invite is damaged"));
  auto ticket = formats::json::read<JoinTicket>(as_chars(*bytes));
  if (!ticket) return fail(std::move(ticket).error().context("that invite is damaged"));
  return ticket;
}

std::string encode(const JoinTicket& ticket) {
  const std::string json = formats::json::write(ticket);
  return std::string(kTicketPrefix) +
         core::base64_encode(as_bytes(json), core::Base64Alphabet::url_safe, core::Base64Padding::unpadded);
}

// 32 bytes take 64 hex digits. The decoder's own error is not attached, unlike in `decode`, so no
// detail about the secret's text travels with the failure.
Result<std::array<std::uint8_t, 32>> secret_bytes(const JoinTicket& ticket) {
  auto bytes = core::hex_decode_array<32>(ticket.secret);
  if (!bytes) return fail("that invite is damaged");
  return *bytes;
}

formats::EndpointAddr endpoint_addr(const platform::net::NodeAddr& addr) {
  formats::EndpointAddr out{.id = {addr.node_id}, .addrs = {}};
  if (addr.relay_url) out.addrs.push_back(formats::TransportAddr::relay(*addr.relay_url));
  for (const auto& direct : addr.direct_addresses)
    out.addrs.push_back(formats::TransportAddr::ip(platform::net::socket_addr_text(direct)));
  return out;
}

// Entries of relay A, an unparsable socket text, socket S and relay B give relay A and the single
// direct address S. With no usable entry the result still carries the node id.
platform::net::NodeAddr node_addr(const formats::EndpointAddr& addr) {
  platform::net::NodeAddr out{.node_id = addr.id.key, .relay_url = std::nullopt, .direct_addresses = {}};
  for (const auto& a : addr.addrs) {
    if (a.kind == formats::TransportAddr::Kind::kRelay && !out.relay_url) out.relay_url = a.text;
    if (a.kind != formats::TransportAddr::Kind::kIp) continue;
    if (auto socket = platform::net::parse_socket_addr(a.text)) out.direct_addresses.push_back(*socket);
  }
  return out;
}

}  // namespace quor::p2p::invite
