#include "platform/net/disco.h"

#include <algorithm>

namespace quor::platform::net::disco {

namespace {

enum Type : std::uint8_t { kPing = 1, kPong = 2, kCallMeMaybe = 3 };

std::optional<core::crypto::AeadKey> pair_key(const core::crypto::SigningKey& me, const NodeId& other) {
  auto their = core::crypto::ed25519_public_to_x25519(other);
  if (!their) return std::nullopt;
  auto shared = core::crypto::x25519(core::crypto::ed25519_seed_to_x25519(me.seed()), *their);
  if (!shared) return std::nullopt;
  std::string_view tag = "quor disco v1";
  Bytes input(tag.begin(), tag.end());
  input.insert(input.end(), shared->begin(), shared->end());
  auto key = core::crypto::sha256(input);
  core::crypto::wipe(*shared);
  return key;
}

Bytes encode(const Message& m) {
  Bytes out;
  if (auto* p = std::get_if<Ping>(&m)) {
    out.push_back(kPing);
    out.insert(out.end(), p->tx.begin(), p->tx.end());
  } else if (auto* p = std::get_if<Pong>(&m)) {
    out.push_back(kPong);
    out.insert(out.end(), p->tx.begin(), p->tx.end());
    out.insert(out.end(), p->observed.begin(), p->observed.end());
  } else {
    const auto& c = std::get<CallMeMaybe>(m);
    out.push_back(kCallMeMaybe);
    std::string text;
    for (std::size_t i = 0; i < c.addrs.size() && i < kMaxAddrs; ++i) {
      if (!text.empty()) text += '\n';
      text += socket_addr_text(c.addrs[i]);
    }
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

std::optional<Message> decode(ByteView b) {
  if (b.empty()) return std::nullopt;
  auto body = b.subspan(1);
  switch (b[0]) {
    case kPing: {
      if (body.size() != 12) return std::nullopt;
      Ping p;
      std::copy_n(body.begin(), 12, p.tx.begin());
      return p;
    }
    case kPong: {
      if (body.size() < 12 || body.size() > 12 + 64) return std::nullopt;
      Pong p;
      std::copy_n(body.begin(), 12, p.tx.begin());
      p.observed.assign(body.begin() + 12, body.end());
      return p;
    }
    case kCallMeMaybe: {
      CallMeMaybe c;
      std::string_view text = as_chars(body);
      while (!text.empty() && c.addrs.size() < kMaxAddrs) {
        auto nl = text.find('\n');
        auto one = text.substr(0, nl);
        if (auto a = parse_socket_addr(one)) c.addrs.push_back(*a);
        if (nl == std::string_view::npos) break;
        text = text.substr(nl + 1);
      }
      return c;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool is_disco(ByteView packet) {
  return packet.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), packet.begin());
}

Bytes seal(const core::crypto::SigningKey& from, const NodeId& to, const Message& message) {
  auto key = pair_key(from, to);
  if (!key) return {};
  auto nonce = core::crypto::random_array<12>();
  Bytes header(kMagic.begin(), kMagic.end());
  header.insert(header.end(), from.public_key().begin(), from.public_key().end());
  header.insert(header.end(), nonce.begin(), nonce.end());
  auto sealed = core::crypto::aead_seal(*key, nonce, encode(message), header);
  header.insert(header.end(), sealed.begin(), sealed.end());
  return header;
}

std::optional<Opened> open(const core::crypto::SigningKey& me, ByteView packet) {
  constexpr std::size_t head = kMagic.size() + 32 + 12;
  if (!is_disco(packet) || packet.size() < head + core::crypto::kAeadTagLen || packet.size() > 2048) {
    return std::nullopt;
  }
  Opened out;
  std::copy_n(packet.begin() + kMagic.size(), 32, out.sender.begin());
  core::crypto::AeadNonce nonce;
  std::copy_n(packet.begin() + kMagic.size() + 32, 12, nonce.begin());
  auto key = pair_key(me, out.sender);
  if (!key) return std::nullopt;
  auto plain = core::crypto::aead_open(*key, nonce, packet.subspan(head), packet.first(head));
  if (!plain) return std::nullopt;
  auto message = decode(*plain);
  if (!message) return std::nullopt;
  out.message = std::move(*message);
  return out;
}

}  // namespace quor::platform::net::disco
