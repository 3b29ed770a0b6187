/*
 * Builds and parses the two probe messages: a magic, then the 12-byte id, and in an answer the
 * observed address as text up to the end of the datagram. An answer repeats the request's id, by
 * which the two can be matched.
 */
#include "platform/net/udp_probe.h"

#include <algorithm>

namespace quor::platform::net::probe {

namespace {
template <std::size_t N>
bool starts_with(ByteView bytes, const std::array<std::uint8_t, N>& magic) {
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}
}  // namespace

Bytes request(const TxId& tx) {
  Bytes out(kRequestMagic.begin(), kRequestMagic.end());
  out.insert(out.end(), tx.begin(), tx.end());
  return out;
}

std::optional<TxId> parse_request(ByteView bytes) {
  // A request is exactly 6 + 12 = 18 bytes; longer ones are rejected too.
  if (bytes.size() != kRequestMagic.size() + 12 || !starts_with(bytes, kRequestMagic)) return std::nullopt;
  TxId tx;
  std::copy_n(bytes.begin() + kRequestMagic.size(), 12, tx.begin());
  return tx;
}

Bytes answer(const TxId& tx, const std::string& observed) {
  Bytes out(kAnswerMagic.begin(), kAnswerMagic.end());
  out.insert(out.end(), tx.begin(), tx.end());
  out.insert(out.end(), observed.begin(), observed.end());
  return out;
}

bool is_answer(ByteView bytes) { return starts_with(bytes, kAnswerMagic); }

std::optional<Answer> parse_answer(ByteView bytes) {
  constexpr std::size_t head = kAnswerMagic.size() + 12;
  // Accepts 18 to 82 bytes, so the text may be empty but at most 64 bytes; its content is not
  // checked here.
  if (bytes.size() < head || bytes.size() > head + 64 || !starts_with(bytes, kAnswerMagic)) return std::nullopt;
  Answer a;
  std::copy_n(bytes.begin() + kAnswerMagic.size(), 12, a.tx.begin());
  a.observed.assign(bytes.begin() + head, bytes.end());
  return a;
}

}  // namespace quor::platform::net::probe
