// A peer's endpoint address as pairing codes and invite tickets carry it:
// its node id and its transport addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/public_key.h"
#include "formats/json/record.h"

namespace quor::formats {

// A node id that must be a valid public key to be read at all.
struct NodeKey {
  core::crypto::PublicKey key{};
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
};

// One way to reach a node, written as an object with one key naming its
// kind: {"Relay": url}, {"Ip": "1.2.3.4:5"} or {"Custom": {"id", "data"}}.
// A custom transport is kept as read; this node cannot dial it.
struct TransportAddr {
  enum class Kind : std::uint8_t { kRelay, kIp, kCustom };
  Kind kind = Kind::kIp;
  std::string text;                  // the relay URL or the socket address
  std::uint64_t custom_id = 0;       // kCustom only
  std::vector<std::uint8_t> data;    // kCustom only

  static TransportAddr relay(std::string url) { return {.kind = Kind::kRelay, .text = std::move(url)}; }
  static TransportAddr ip(std::string addr) { return {.kind = Kind::kIp, .text = std::move(addr)}; }
  friend bool operator==(const TransportAddr&, const TransportAddr&) = default;
};

struct EndpointAddr {
  NodeKey id;
  std::vector<TransportAddr> addrs;
  friend bool operator==(const EndpointAddr&, const EndpointAddr&) = default;
};

}  // namespace quor::formats

namespace quor::formats::json {

template <>
struct Codec<NodeKey> {
  static Status read(Reader& r, NodeKey& out) {
    std::string_view text = QUOR_TRY(r.string("a string"));
    auto key = core::parse_public_key(text);
    if (!key) return fail(r.error(key.error().message()));
    out.key = *key;
    return ok();
  }
  static void write(Writer& w, const NodeKey& v) { w.string(core::public_key_text(v.key)); }
};

template <>
struct Codec<TransportAddr> {
  struct Custom {
    std::uint64_t id = 0;
    std::vector<std::uint8_t> data;
  };
  static Status read(Reader& r, TransportAddr& out);
  static void write(Writer& w, const TransportAddr& v);
};

template <>
struct Record<Codec<TransportAddr>::Custom> {
  using T = Codec<TransportAddr>::Custom;
  static constexpr std::string_view name = "Custom";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("data", &T::data)};
};

template <>
struct Record<EndpointAddr> {
  using T = EndpointAddr;
  static constexpr std::string_view name = "EndpointAddr";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("addrs", &T::addrs)};
};

}  // namespace quor::formats::json
