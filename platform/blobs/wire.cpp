/*
 * Turns the protocol's requests and holdings into message bodies and back. The encoders append
 * fields to a Writer and take its buffer; the decoders consume the same fields in the same order
 * through a Reader, whose view shrinks with each read. A read past the end, a count over its limit
 * or leftover bytes ends decoding with an error. Both sides must change together, since nothing in
 * a body names its fields.
 */
#include "platform/blobs/wire.h"

#include <cstring>

namespace quor::platform::blobs {
namespace {

// The first byte of a request body. Peers exchange these numbers, so changing one breaks decoding
// on the other side.
enum Kind : std::uint8_t { kGet = 1, kGetMany = 2, kObserve = 3, kPush = 4 };

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) { uint(v, 4); }
  void u64(std::uint64_t v) { uint(v, 8); }
  void hash(const Hash& h) { out_.insert(out_.end(), h.bytes().begin(), h.bytes().end()); }
  void ranges(const GroupRanges& r) {
    u32(static_cast<std::uint32_t>(r.ranges().size()));
    for (const auto& g : r.ranges()) {
      u64(g.start);
      u64(g.end);
    }
  }
  Bytes take() { return std::move(out_); }

 private:
  // Low byte first whatever the host's order: 300 in four bytes is 2C 01 00 00.
  void uint(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}
  Result<std::uint8_t> u8() { return static_cast<std::uint8_t>(QUOR_TRY(uint(1))); }
  Result<std::uint32_t> u32() { return static_cast<std::uint32_t>(QUOR_TRY(uint(4))); }
  Result<std::uint64_t> u64() { return uint(8); }
  Result<Hash> hash() {
    if (in_.size() < core::blake3::kHashLen) return malformed();
    Hash::Bytes32 b;
    std::memcpy(b.data(), in_.data(), b.size());
    in_ = in_.subspan(b.size());
    return Hash(b);
  }
  // Ranges must come sorted, non-empty and apart, as encode writes them, so
  // one set has one form.
  Result<GroupRanges> ranges() {
    std::uint32_t n = QUOR_TRY(u32());
    if (n > kMaxRanges) return malformed();
    GroupRanges out;
    std::uint64_t last_end = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint64_t start = QUOR_TRY(u64());
      std::uint64_t end = QUOR_TRY(u64());
      // Touching ranges are refused too: 0-4 then 4-8 must come as 0-8. The test on `i` lets the
      // first range start at 0.
      if (start >= end || (i > 0 && start <= last_end)) return malformed();
      out.insert(start, end);
      last_end = end;
    }
    return out;
  }
  Status done() const { return in_.empty() ? ok() : Status(malformed()); }
  static std::unexpected<Error> malformed() { return fail("the peer sent a malformed message"); }

 private:
  Result<std::uint64_t> uint(int n) {
    // Checked before anything is consumed, so a short read leaves the view as it was.
    if (in_.size() < static_cast<std::size_t>(n)) return malformed();
    std::uint64_t v = 0;
    // Widened before the shift, as a byte would otherwise shift as an int, too narrow for the
    // upper half of a u64.
    for (int i = 0; i < n; ++i) v |= std::uint64_t{in_[i]} << (8 * i);
    in_ = in_.subspan(n);
    return v;
  }
  ByteView in_;
};

}  // namespace

Bytes encode(const Request& request) {
  Writer w;
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, GetRequest>) {
          w.u8(kGet);
          w.hash(r.hash);
          w.ranges(r.ranges);
        } else if constexpr (std::is_same_v<T, GetManyRequest>) {
          w.u8(kGetMany);
          w.u32(static_cast<std::uint32_t>(r.hashes.size()));
          for (const auto& h : r.hashes) w.hash(h);
        } else if constexpr (std::is_same_v<T, ObserveRequest>) {
          w.u8(kObserve);
          w.hash(r.hash);
        } else {
          // A new request type would land in this branch, so give it its own case above.
          w.u8(kPush);
          w.hash(r.hash);
          w.u64(r.size);
        }
      },
      request);
  return w.take();
}

// Expects the body alone, without the length that frame() puts before it.
Result<Request> decode_request(ByteView frame) {
  Reader r(frame);
  Request out;
  switch (QUOR_TRY(r.u8())) {
    case kGet: {
      Hash hash = QUOR_TRY(r.hash());
      out = GetRequest{hash, QUOR_TRY(r.ranges())};
      break;
    }
    case kGetMany: {
      std::uint32_t n = QUOR_TRY(r.u32());
      // Bounds the loop before the peer's count is used.
      if (n > kMaxHashes) return Reader::malformed();
      GetManyRequest many;
      for (std::uint32_t i = 0; i < n; ++i) many.hashes.push_back(QUOR_TRY(r.hash()));
      out = std::move(many);
      break;
    }
    case kObserve:
      out = ObserveRequest{QUOR_TRY(r.hash())};
      break;
    case kPush: {
      Hash hash = QUOR_TRY(r.hash());
      std::uint64_t size = QUOR_TRY(r.u64());
      if (size > kMaxBlobSize) return fail("that blob is too large");
      out = PushRequest{hash, size};
      break;
    }
    default:
      return Reader::malformed();
  }
  QUOR_TRY(r.done());
  return out;
}

Bytes encode(const Holding& holding) {
  Writer w;
  w.u8(holding.present ? 1 : 0);
  w.u64(holding.size);
  w.ranges(holding.groups);
  return w.take();
}

Result<Holding> decode_holding(ByteView frame) {
  Reader r(frame);
  Holding h;
  std::uint8_t present = QUOR_TRY(r.u8());
  if (present > 1) return Reader::malformed();
  h.present = present == 1;
  h.size = QUOR_TRY(r.u64());
  // Checked before the size is used to count groups below.
  if (h.size > kMaxBlobSize) return fail("that blob is too large");
  // Sorted ranges may still reach too far: 20000 bytes make two groups, so 0-3 leaves 2-3 after
  // the subtraction and is refused.
  h.groups = QUOR_TRY(r.ranges());
  QUOR_TRY(r.done());
  // Groups past the end of the blob cannot be held.
  if (!h.groups.subtract(GroupRanges::single(0, group_count(h.size))).empty()) return Reader::malformed();
  return h;
}

// The length counts the body only, not its own four bytes.
Bytes frame(const Bytes& body) {
  Bytes out(4 + body.size());
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

}  // namespace quor::platform::blobs
