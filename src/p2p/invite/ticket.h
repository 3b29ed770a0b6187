// The text form of an invite ticket ("quor-join:" + unpadded URL-safe
// base64 of its compact JSON), and the peer addresses its greeters carry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formats/join_ticket.h"
#include "platform/net/node_addr.h"

namespace quor::p2p::invite {

inline constexpr std::string_view kTicketPrefix = "quor-join:";

// Whether a pasted text is meant as an invite ticket, before decoding.
bool looks_like(std::string_view text);
// "that is not a Quor invite" or "that invite is damaged" (the cause kept
// inside the error, never in its text).
Result<JoinTicket> decode(std::string_view text);
// Every field is text or a list of addresses, so writing cannot fail.
std::string encode(const JoinTicket& ticket);
// The invite secret's 32 bytes; "that invite is damaged" otherwise.
Result<std::array<std::uint8_t, 32>> secret_bytes(const JoinTicket& ticket);

// A transport address as a ticket writes it: the relay first, then the
// direct addresses in the transport's order.
formats::EndpointAddr endpoint_addr(const platform::net::NodeAddr& addr);
// The dialable part of a ticket's address: its relay (the first one when
// several) and the socket addresses that parse; others are dropped.
platform::net::NodeAddr node_addr(const formats::EndpointAddr& addr);

}  // namespace quor::p2p::invite
