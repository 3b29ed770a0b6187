// The pairing code a device shows to add another device to its account
// ("quor-pair:" + unpadded base64url of its compact JSON), the six-digit
// confirmation code both devices show, and the frames of "quor/pair/0".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "formats/pairing.h"
#include "src/p2p/door.h"

namespace quor::p2p::pairing {

inline constexpr std::string_view kCodePrefix = "quor-pair:";
// Both directions: an approval carries every server and friend of the
// account, so the bound is larger than the join exchange's.
inline constexpr std::uint32_t kFrameLimit = 262144;
inline constexpr char kFrameTooLarge[] = "pairing frame too large";

// The address a code may carry: the node id, its relays and its private
// IPv4 addresses. Public and IPv6 addresses are left out: a new device
// beside this one reaches it through those, and a code need not publish
// where this machine sits on the internet.
formats::EndpointAddr ticket_addr(const formats::EndpointAddr& addr);

std::string encode(const PairingTicket& ticket);
// "that is not a pairing code — check you scanned the right one", or "that
// pairing code is damaged" (the cause inside, never the code itself).
Result<PairingTicket> decode(std::string_view text);

// Six digits from the secret and the two device ids, the redeeming device's
// first; both devices compute it alone and their users compare.
std::string confirmation_code(ByteView secret, std::string_view redeemer, std::string_view offerer);

template <class T>
platform::runtime::Task<Result<T>> read_frame(platform::net::RecvStream& stream) {
  return door::read_frame<T>(stream, kFrameLimit, kFrameTooLarge);
}

template <class T>
platform::runtime::Task<Status> write_frame(platform::net::SendStream& stream, const T& message) {
  return door::write_frame(stream, message);
}

}  // namespace quor::p2p::pairing
