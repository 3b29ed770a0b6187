/*
 * Translates relay frames to and from bytes. Each encoded frame is one type byte followed by its
 * fields in a fixed order, with no length fields: a variable part comes last and runs to the end
 * of the message. encode and decode must mirror each other, and decode checks the body's length
 * before get or get_u64 reads from it, as those do no checking.
 */
#include "platform/net/relay_frame.h"

#include <algorithm>

namespace quor::platform::net::relay {

namespace {

// These values go out on the wire, so both ends must agree on them; renumbering one breaks peers
// that still use the old value.
enum Type : std::uint8_t {
  kServerChallenge = 1,
  kClientAuth = 2,
  kServerReady = 3,
  kSendPacket = 4,
  kRecvPacket = 5,
  kPeerGone = 6,
  kPing = 7,
  kPong = 8,
};

template <std::size_t N>
void put(Bytes& out, const std::array<std::uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}

// Most significant byte first: 258 becomes six zero bytes, then 1 and 2.
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_u64(ByteView b) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

template <std::size_t N>
std::array<std::uint8_t, N> get(ByteView b) {
  std::array<std::uint8_t, N> out;
  std::copy_n(b.begin(), N, out.begin());
  return out;
}

}  // namespace

Bytes encode(const Frame& frame) {
  Bytes out;
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, ServerChallenge>) {
          out.push_back(kServerChallenge);
          out.push_back(f.version);
          put(out, f.challenge);
        } else if constexpr (std::is_same_v<F, ClientAuth>) {
          out.push_back(kClientAuth);
          put(out, f.node);
          put(out, f.signature);
        } else if constexpr (std::is_same_v<F, ServerReady>) {
          out.push_back(kServerReady);
          out.insert(out.end(), f.observed_addr.begin(), f.observed_addr.end());
        } else if constexpr (std::is_same_v<F, SendPacket>) {
          // 33 is the type byte plus the 32-byte node id.
          out.reserve(33 + f.packet.size());
          out.push_back(kSendPacket);
          put(out, f.dest);
          out.insert(out.end(), f.packet.begin(), f.packet.end());
        } else if constexpr (std::is_same_v<F, RecvPacket>) {
          out.reserve(33 + f.packet.size());
          out.push_back(kRecvPacket);
          put(out, f.src);
          out.insert(out.end(), f.packet.begin(), f.packet.end());
        } else if constexpr (std::is_same_v<F, PeerGone>) {
          out.push_back(kPeerGone);
          put(out, f.node);
        } else if constexpr (std::is_same_v<F, Ping>) {
          out.push_back(kPing);
          put_u64(out, f.nonce);
        } else {
          // Pong by elimination: a new kind of frame needs its own branch above this one.
          out.push_back(kPong);
          put_u64(out, f.nonce);
        }
      },
      frame);
  return out;
}

Result<Frame> decode(ByteView b) {
  if (b.empty()) return fail("empty relay frame");
  if (b.size() > kMaxFrame) return fail("relay frame too large");
  auto body = b.subspan(1);
  // Fixed layouts need an exact length, packets only a minimum: their 32-byte id may be followed
  // by anything, even nothing. A 40-byte body gives the id and an 8-byte packet.
  auto need = [&](std::size_t n, bool exact) -> Status {
    if (exact ? body.size() != n : body.size() < n) return fail("relay frame of the wrong length");
    return ok();
  };
  switch (b[0]) {
    case kServerChallenge: {
      // One version byte and the 32-byte challenge; the version is passed on without being judged
      // here.
      QUOR_TRY(need(33, true));
      return ServerChallenge{body[0], get<32>(body.subspan(1))};
    }
    case kClientAuth: {
      QUOR_TRY(need(96, true));
      return ClientAuth{get<32>(body), get<64>(body.subspan(32))};
    }
    case kServerReady: {
      if (body.size() > 64) return fail("relay frame of the wrong length");
      return ServerReady{std::string(as_chars(body))};
    }
    case kSendPacket: {
      QUOR_TRY(need(32, false));
      return SendPacket{get<32>(body), Bytes(body.begin() + 32, body.end())};
    }
    case kRecvPacket: {
      QUOR_TRY(need(32, false));
      return RecvPacket{get<32>(body), Bytes(body.begin() + 32, body.end())};
    }
    case kPeerGone: {
      QUOR_TRY(need(32, true));
      return PeerGone{get<32>(body)};
    }
    case kPing: {
      QUOR_TRY(need(8, true));
      return Ping{get_u64(body)};
    }
    case kPong: {
      QUOR_TRY(need(8, true));
      return Pong{get_u64(body)};
    }
    default:
      return fail("unknown relay frame type " + std::to_string(b[0]));
  }
}

Bytes auth_message(const Challenge& challenge) {
  // The prefix ties the signature to this use. Whoever checks it must build the same bytes in the
  // same order.
  Bytes out(kAuthContext.begin(), kAuthContext.end());
  out.insert(out.end(), challenge.begin(), challenge.end());
  return out;
}

}  // namespace quor::platform::net::relay
