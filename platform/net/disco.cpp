/*
 * Turns Ping, Pong and CallMeMaybe messages into sealed packets and back. A packet is the magic,
 * the sender's node id, a 12-byte nonce and the sealed body, whose first byte is the type.
 * Sealer::seal finds or derives the pair key and seals; Sealer::open reads the claimed sender,
 * gets the key the same way and decodes only what authenticates. The lock covers just the key map,
 * so key exchanges run outside it, and two threads may derive the same key at once with equal
 * results.
 */
#include "platform/net/disco.h"

#include <algorithm>

namespace quor::platform::net::disco {

namespace {

enum Type : std::uint8_t { kPing = 1, kPong = 2, kCallMeMaybe = 3 };

// Each node combines its own private key with the other's public key and reaches the same secret,
// so no key is ever sent. The tag is hashed in with it and must match on both ends.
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

Bytes seal_with(const core::crypto::AeadKey& key, const NodeId& from, const Message& message) {
  auto nonce = core::crypto::random_array<12>();
  Bytes header(kMagic.begin(), kMagic.end());
  header.insert(header.end(), from.begin(), from.end());
  header.insert(header.end(), nonce.begin(), nonce.end());
  // The header is authenticated along with the message, so a changed sender or nonce makes opening
  // fail; open_with must pass exactly these bytes.
  auto sealed = core::crypto::aead_seal(key, nonce, encode(message), header);
  header.insert(header.end(), sealed.begin(), sealed.end());
  return header;
}

constexpr std::size_t kHead = kMagic.size() + 32 + 12;

// The sender a well-sized packet claims; none for anything else.
std::optional<NodeId> claimed_sender(ByteView packet) {
  // The lower bound keeps the fixed-offset reads here and in open_with inside the packet, so this
  // check must come before open_with.
  if (!is_disco(packet) || packet.size() < kHead + core::crypto::kAeadTagLen || packet.size() > 2048) {
    return std::nullopt;
  }
  NodeId sender;
  std::copy_n(packet.begin() + kMagic.size(), 32, sender.begin());
  return sender;
}

std::optional<Message> open_with(const core::crypto::AeadKey& key, ByteView packet) {
  core::crypto::AeadNonce nonce;
  std::copy_n(packet.begin() + kMagic.size() + 32, 12, nonce.begin());
  auto plain = core::crypto::aead_open(key, nonce, packet.subspan(kHead), packet.first(kHead));
  if (!plain) return std::nullopt;
  return decode(*plain);
}

}  // namespace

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
      // The observed text may be empty and holds at most 64 bytes, so a pong body is 12 to 76
      // bytes.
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
        // Without this break the last line would be read again: npos + 1 wraps to 0, and substr(0)
        // is the whole remaining text.
        if (nl == std::string_view::npos) break;
        text = text.substr(nl + 1);
      }
      return c;
    }
    default:
      return std::nullopt;
  }
}

bool is_disco(ByteView packet) {
  return packet.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), packet.begin());
}

Sealer::Sealer(core::crypto::SigningKey me, Rate unknown_per_source) : me_(std::move(me)), unknown_(unknown_per_source) {}

Bytes Sealer::seal(const NodeId& to, const Message& message) {
  auto key = kept_key(to);
  if (!key) {
    key = pair_key(me_, to);
    if (!key) return {};
    keep(to, *key);  // a node this one chose to talk to
  }
  return seal_with(*key, me_.public_key(), message);
}

std::optional<Opened> Sealer::open(ByteView packet, std::string_view source, Clock::time_point now) {
  auto sender = claimed_sender(packet);
  if (!sender) return std::nullopt;
  auto key = kept_key(*sender);
  bool known = key.has_value();
  if (!known) {
    // Charged before the key exchange, so a refused packet costs no curve work. Senders with a
    // kept key never use up the allowance.
    if (!unknown_.allow(source, now)) return std::nullopt;
    key = pair_key(me_, *sender);
    if (!key) return std::nullopt;
  }
  auto message = open_with(*key, packet);
  if (!message) return std::nullopt;
  // Kept only once a packet proves the sender holds the key.
  if (!known) keep(*sender, *key);
  return Opened{*sender, std::move(*message)};
}

std::optional<core::crypto::AeadKey> Sealer::kept_key(const NodeId& node) {
  std::lock_guard lock(mu_);
  auto it = keys_.find(node);
  if (it == keys_.end()) return std::nullopt;
  // Returned as a copy, because another thread may evict the entry once the lock is released.
  return it->second;
}

void Sealer::keep(const NodeId& node, const core::crypto::AeadKey& key) {
  std::lock_guard lock(mu_);
  // At 1024 keys a new node pushes out the first in the map's key order, not the oldest; a node
  // already present evicts nothing. An evicted node's next packet counts as an unknown sender
  // again.
  if (keys_.size() >= kKeptKeys && !keys_.contains(node)) keys_.erase(keys_.begin());
  keys_[node] = key;
}

}  // namespace quor::platform::net::disco
