/*
 * Builds and reads the two datagrams of local discovery, which start with the same head. A query
 * is the head alone; an announce adds the time, two ports and a signature over all before it.
 * parse() settles the length of each kind before it reads that kind's fields.
 */
#include "platform/net/lan.h"

#include <algorithm>
#include <string_view>

namespace quor::platform::net::lan {

namespace {

enum Type : std::uint8_t { kAnnounce = 1, kQuery = 2 };
constexpr std::size_t kHead = kMagic.size() + 1 + 32;     // magic, type, node id
// The head is 5 + 1 + 32 = 38 bytes and the body 50, so a whole announce with its 64-byte
// signature is 114.
constexpr std::size_t kAnnounceBody = kHead + 8 + 2 + 2;  // then the signature
constexpr std::string_view kSignTag = "quor lan announce v1";

// The tag is signed but not sent; it keeps a signature made for another purpose with the same key
// from passing as an announce.
Bytes signed_message(ByteView body) {
  Bytes out(kSignTag.begin(), kSignTag.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Most significant byte first: port 443 in 2 bytes becomes 0x01, 0xBB.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check; the caller must have checked the length.
std::uint64_t get_be(ByteView in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | in[at + i];
  return v;
}

Bytes head(Type type, const NodeId& node) {
  Bytes out(kMagic.begin(), kMagic.end());
  out.push_back(type);
  out.insert(out.end(), node.begin(), node.end());
  return out;
}

}  // namespace

Bytes announce(const core::crypto::SigningKey& key, std::uint64_t unix_seconds, std::uint16_t port_v4,
               std::uint16_t port_v6) {
  Bytes out = head(kAnnounce, key.public_key());
  put_be(out, unix_seconds, 8);
  put_be(out, port_v4, 2);
  put_be(out, port_v6, 2);
  auto sig = key.sign(signed_message(out));
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

Bytes query(const NodeId& wanted) { return head(kQuery, wanted); }

std::optional<Message> parse(ByteView bytes, std::uint64_t now) {
  if (bytes.size() < kHead || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
  NodeId node;
  std::copy_n(bytes.begin() + kMagic.size() + 1, node.size(), node.begin());
  switch (bytes[kMagic.size()]) {
    case kQuery:
      if (bytes.size() != kHead) return std::nullopt;
      return Query{node};
    case kAnnounce: {
      if (bytes.size() != kAnnounceBody + 64) return std::nullopt;
      core::crypto::Signature sig;
      std::copy_n(bytes.begin() + kAnnounceBody, sig.size(), sig.begin());
      // The node id is itself the public key, so the message is checked against the very node it
      // names.
      if (!core::crypto::verify(node, signed_message(bytes.first(kAnnounceBody)), sig)) return std::nullopt;
      Announce a;
      a.node = node;
      a.unix_seconds = get_be(bytes, kHead, 8);
      a.port_v4 = static_cast<std::uint16_t>(get_be(bytes, kHead + 8, 2));
      a.port_v6 = static_cast<std::uint16_t>(get_be(bytes, kHead + 10, 2));
      // Subtracts the smaller from the larger because unsigned values would wrap; a clock 120
      // seconds off passes, 121 does not.
      std::uint64_t skew = a.unix_seconds > now ? a.unix_seconds - now : now - a.unix_seconds;
      if (skew > kMaxSkewSeconds) return std::nullopt;  // a replay from long ago
      return a;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quor::platform::net::lan
