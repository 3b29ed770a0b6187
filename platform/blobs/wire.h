// The transfer protocol's messages and their byte form. Every message is a
// frame (u32 little-endian length, then the body); blob content follows a
// header frame as raw tree pairs and groups in walk order.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"
#include "platform/blobs/ranges.h"
#include "platform/blobs/tree.h"

namespace quor::platform::blobs {

// The protocol identifier the transfer is offered under.
inline constexpr const char* kAlpn = "quor/blobs/0";

// Limits on what a peer may ask of us in one request.
inline constexpr std::size_t kMaxFrame = 1 << 20;
inline constexpr std::size_t kMaxRanges = 4096;
inline constexpr std::size_t kMaxHashes = 1024;

// Groups `ranges` of one blob.
struct GetRequest {
  Hash hash;
  GroupRanges ranges;
  friend bool operator==(const GetRequest&, const GetRequest&) = default;
};
// Several whole blobs, answered one after the other.
struct GetManyRequest {
  std::vector<Hash> hashes;
  friend bool operator==(const GetManyRequest&, const GetManyRequest&) = default;
};
// Reports of which groups the peer holds, again whenever that changes.
struct ObserveRequest {
  Hash hash;
  friend bool operator==(const ObserveRequest&, const ObserveRequest&) = default;
};
// Offers a whole blob of `size` bytes; the peer answers before it is sent.
struct PushRequest {
  Hash hash;
  std::uint64_t size = 0;
  friend bool operator==(const PushRequest&, const PushRequest&) = default;
};
using Request = std::variant<GetRequest, GetManyRequest, ObserveRequest, PushRequest>;

// What a peer holds of a blob: the header of each blob it sends (the groups
// that follow), and each observe report.
struct Holding {
  bool present = false;
  std::uint64_t size = 0;
  GroupRanges groups;
  friend bool operator==(const Holding&, const Holding&) = default;
};

Bytes encode(const Request& request);
Result<Request> decode_request(ByteView frame);
Bytes encode(const Holding& holding);
Result<Holding> decode_holding(ByteView frame);

// Prefixes a body with its frame length.
Bytes frame(const Bytes& body);

}  // namespace quor::platform::blobs
