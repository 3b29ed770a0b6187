// Internal: the UDP probe a node sends to a relay to learn the public address
// its packets come from. Both messages start with a magic (a zero byte and
// five letters) that a QUIC packet, which carries a random connection id
// there, matches only by rare chance, so they share the socket with QUIC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace quor::platform::net::probe {

using TxId = std::array<std::uint8_t, 12>;

inline constexpr std::array<std::uint8_t, 6> kRequestMagic{0, 'Q', 'R', 'L', 'Y', 'P'};
inline constexpr std::array<std::uint8_t, 6> kAnswerMagic{0, 'Q', 'R', 'L', 'Y', 'A'};

Bytes request(const TxId& tx);
std::optional<TxId> parse_request(ByteView bytes);
Bytes answer(const TxId& tx, const std::string& observed);
struct Answer {
  TxId tx;
  std::string observed;
};
// True for anything that claims to be an answer, well formed or not.
bool is_answer(ByteView bytes);
std::optional<Answer> parse_answer(ByteView bytes);

}  // namespace quor::platform::net::probe
