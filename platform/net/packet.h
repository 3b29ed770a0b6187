// QUIC packet framing the transport reads outside the QUIC library: where
// each packet of a UDP payload with several coalesced packets ends.
#pragma once

#include <vector>

#include "core/bytes.h"

namespace quor::platform::net::detail {

// The packets of one UDP payload, in order. A long-header packet ends where
// its length field says; a short-header packet takes the rest. A payload
// whose framing is broken yields the packets before the break, then the rest
// as one piece, so nothing is ever read past the end.
std::vector<ByteView> split_coalesced(ByteView payload);

}  // namespace quor::platform::net::detail
