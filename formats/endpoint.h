// A peer's endpoint address as pairing codes and invite tickets carry it:
// its node id and its transport addresses.
#pragma once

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

// Relay URLs and direct socket addresses, as text.
struct EndpointAddr {
  NodeKey id;
  std::vector<std::string> addrs;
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
struct Record<EndpointAddr> {
  using T = EndpointAddr;
  static constexpr std::string_view name = "EndpointAddr";
  static constexpr auto fields = std::tuple{required("id", &T::id), required("addrs", &T::addrs)};
};

}  // namespace quor::formats::json
