/*
 * Turns a pairing ticket into the text one device shows and another reads, and derives the digits
 * their users compare. encode and decode are inverses, so the prefix, the URL-safe alphabet and
 * the missing padding must stay the same in both. ticket_addr is a separate filter: encode writes
 * whatever address the ticket holds, so narrowing it has to happen first.
 */
#include "src/p2p/pairing/code.h"

#include "core/base64.h"
#include "core/crypto.h"
#include "core/unicode.h"
#include <fmt/format.h>
#include "platform/net/node_addr.h"

namespace quor::p2p::pairing {

namespace {

constexpr std::string_view kCodeTag = "quor/pair-code/v1";

bool is_private_v4(std::string_view socket_addr) {
  auto parsed = platform::net::parse_socket_addr(socket_addr);
  if (!parsed || !parsed->address().is_v4()) return false;
  const auto b = parsed->address().to_v4().to_bytes();
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

formats::EndpointAddr ticket_addr(const formats::EndpointAddr& addr) {
  formats::EndpointAddr out{.id = addr.id, .addrs = {}};
  for (const auto& a : addr.addrs) {
    const bool keep = a.kind == formats::TransportAddr::Kind::kRelay ||
                      (a.kind == formats::TransportAddr::Kind::kIp && is_private_v4(a.text));
    if (keep) out.addrs.push_back(a);
  }
  return out;
}

std::string encode(const PairingTicket& ticket) {
  const std::string json = formats::json::write(ticket);
  return std::string(kCodePrefix) +
         core::base64_encode(as_bytes(json), core::Base64Alphabet::url_safe, core::Base64Padding::unpadded);
}

Result<PairingTicket> decode(std::string_view text) {
  text = core::trim_white_space(text);
  if (!text.starts_with(kCodePrefix))
    return fail("that is not a pairing code \u2014 check you scanned the right one");
  auto bytes = core::base64_decode(text.substr(kCodePrefix.size()), core::Base64Alphabet::url_safe,
                                   core::Base64Padding::unpadded);
  if (!bytes) return fail(std::move(bytes).error().context("that pairing code is damaged"));
  auto ticket = formats::json::read<PairingTicket>(as_chars(*bytes));
  if (!ticket) return fail(std::move(ticket).error().context("that pairing code is damaged"));
  return ticket;
}

std::string confirmation_code(ByteView secret, std::string_view redeemer, std::string_view offerer) {
  // The parts are joined without lengths or separators, and swapping the two ids changes the
  // input, so both devices must build it in this same order.
  Bytes input;
  input.reserve(kCodeTag.size() + secret.size() + redeemer.size() + offerer.size());
  input.insert(input.end(), kCodeTag.begin(), kCodeTag.end());
  input.insert(input.end(), secret.begin(), secret.end());
  input.insert(input.end(), redeemer.begin(), redeemer.end());
  input.insert(input.end(), offerer.begin(), offerer.end());
  const auto digest = core::crypto::sha256(input);
  // Reads the first four digest bytes as a big-endian number: 00 0F 42 41 is 1000001, whose
  // remainder is 1, shown as 000001.
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return fmt::format("{:06}", n % 1'000'000);
}

}  // namespace quor::p2p::pairing
