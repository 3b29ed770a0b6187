#include "platform/blobs/tree.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The compression entry points of the BLAKE3 C sources (their internal
// header is C-only, so the two functions used here are declared directly).
extern "C" {
void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                              std::uint64_t counter, std::uint8_t flags);
void blake3_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);
}

namespace quor::platform::blobs {
namespace {

constexpr std::uint8_t kChunkStart = 1 << 0;
constexpr std::uint8_t kChunkEnd = 1 << 1;
constexpr std::uint8_t kParent = 1 << 2;
constexpr std::uint8_t kRoot = 1 << 3;
constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunksPerGroup = kGroupSize / kChunkLen;
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

using Cv = std::array<std::uint8_t, 32>;

Cv to_bytes(const std::uint32_t words[8]) {
  Cv out;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return out;
}

// Left subtree size of a node over n > 1 leaves: the largest power of two
// below n, as in BLAKE3's own tree.
std::uint64_t left_len(std::uint64_t n) { return std::uint64_t{1} << (63 - std::countl_zero(n - 1)); }

Cv chunk_cv(ByteView chunk, std::uint64_t counter) {
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof(cv));
  std::size_t blocks = std::max<std::size_t>(1, (chunk.size() + kBlockLen - 1) / kBlockLen);
  for (std::size_t i = 0; i < blocks; ++i) {
    std::uint8_t block[kBlockLen] = {};
    std::size_t len = std::min(kBlockLen, chunk.size() - i * kBlockLen);
    if (len > 0) std::memcpy(block, chunk.data() + i * kBlockLen, len);
    std::uint8_t flags = (i == 0 ? kChunkStart : 0) | (i + 1 == blocks ? kChunkEnd : 0);
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(len), counter, flags);
  }
  return to_bytes(cv);
}

Cv merge(const Cv& left, const Cv& right, bool is_root) {
  Pair pair;
  std::memcpy(pair.data(), left.data(), 32);
  std::memcpy(pair.data() + 32, right.data(), 32);
  return parent_cv(pair, is_root).bytes();
}

Cv merge_range(const Cv* cvs, std::size_t n) {
  if (n == 1) return cvs[0];
  std::size_t l = left_len(n);
  return merge(merge_range(cvs, l), merge_range(cvs + l, n - l), false);
}

}  // namespace

std::uint64_t group_count(std::uint64_t size) {
  return size == 0 ? 1 : (size + kGroupSize - 1) / kGroupSize;
}

std::uint64_t group_len(std::uint64_t size, std::uint64_t group) {
  std::uint64_t start = group * kGroupSize;
  return start >= size ? 0 : std::min(kGroupSize, size - start);
}

std::uint64_t outboard_size(std::uint64_t size) { return (group_count(size) - 1) * kPairSize; }

Hash parent_cv(const Pair& pair, bool is_root) {
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof(cv));
  blake3_compress_in_place(cv, pair.data(), kBlockLen, 0, kParent | (is_root ? kRoot : 0));
  return Hash(to_bytes(cv));
}

Hash group_cv(ByteView data, std::uint64_t group, bool is_root) {
  if (is_root) return core::blake3::hash(data);
  // Full chunks go through the SIMD path together; a short tail on its own.
  std::array<Cv, kChunksPerGroup> cvs;
  std::size_t full = data.size() / kChunkLen;
  const std::uint8_t* inputs[kChunksPerGroup];
  for (std::size_t i = 0; i < full; ++i) inputs[i] = data.data() + i * kChunkLen;
  std::uint64_t counter = group * kChunksPerGroup;
  if (full > 0) {
    blake3_hash_many(inputs, full, kChunkLen / kBlockLen, kIv, counter, true, 0, kChunkStart, kChunkEnd,
                     cvs[0].data());
  }
  std::size_t n = full;
  if (data.size() % kChunkLen != 0 || data.empty()) {
    cvs[n] = chunk_cv(data.subspan(full * kChunkLen), counter + full);
    ++n;
  }
  return Hash(merge_range(cvs.data(), n));
}

Walk::Walk(std::uint64_t size, const GroupRanges& groups)
    : size_(size), groups_(groups.clip(group_count(size))), checking_(false) {
  if (groups_.intersects(0, group_count(size))) stack_.push_back({0, group_count(size), 0, Hash(), true});
}

Walk::Walk(std::uint64_t size, const GroupRanges& groups, const Hash& root) : Walk(size, groups) {
  checking_ = true;
  if (!stack_.empty()) stack_.back().cv = root;
}

Step Walk::next() const {
  if (stack_.empty()) return {};
  const Node& top = stack_.back();
  if (top.hi - top.lo == 1) return {Step::kGroup, top.lo, group_len(size_, top.lo)};
  return {Step::kPair, top.index, kPairSize};
}

void Walk::push_children(const Node& node, const Pair* pair) {
  std::uint64_t split = node.lo + left_len(node.hi - node.lo);
  Hash left, right;
  if (pair != nullptr) {
    Hash::Bytes32 l, r;
    std::memcpy(l.data(), pair->data(), 32);
    std::memcpy(r.data(), pair->data() + 32, 32);
    left = Hash(l);
    right = Hash(r);
  }
  if (groups_.intersects(split, node.hi)) stack_.push_back({split, node.hi, node.index + (split - node.lo), right, false});
  if (groups_.intersects(node.lo, split)) stack_.push_back({node.lo, split, node.index + 1, left, false});
}

Status Walk::feed_pair(const Pair& pair) {
  if (next().kind != Step::kPair) return fail("the transfer sent a tree node out of turn");
  Node node = stack_.back();
  if (checking_ && parent_cv(pair, node.is_root) != node.cv) return fail("the content did not match its hash");
  stack_.pop_back();
  push_children(node, &pair);
  return ok();
}

Status Walk::feed_group(ByteView data) {
  Step step = next();
  if (step.kind != Step::kGroup || data.size() != step.length) return fail("the transfer sent data out of turn");
  const Node& node = stack_.back();
  if (checking_ && group_cv(data, node.lo, node.is_root) != node.cv) return fail("the content did not match its hash");
  stack_.pop_back();
  return ok();
}

Result<Hash> build_outboard(std::uint64_t size,
                            const std::function<Status(std::uint64_t, std::span<std::uint8_t>)>& read_group,
                            const std::function<Status(std::uint64_t, const Pair&)>& write_pair) {
  Bytes buffer(kGroupSize);
  // Depth-first in group order, so the data is read once, front to back.
  std::function<Result<Hash>(std::uint64_t, std::uint64_t, std::uint64_t, bool)> node =
      [&](std::uint64_t lo, std::uint64_t hi, std::uint64_t index, bool is_root) -> Result<Hash> {
    if (hi - lo == 1) {
      std::span<std::uint8_t> group(buffer.data(), group_len(size, lo));
      QUOR_TRY(read_group(lo, group));
      return group_cv(group, lo, is_root);
    }
    std::uint64_t split = lo + left_len(hi - lo);
    Hash left = QUOR_TRY(node(lo, split, index + 1, false));
    Hash right = QUOR_TRY(node(split, hi, index + (split - lo), false));
    Pair pair;
    std::memcpy(pair.data(), left.bytes().data(), 32);
    std::memcpy(pair.data() + 32, right.bytes().data(), 32);
    QUOR_TRY(write_pair(index, pair));
    return parent_cv(pair, is_root);
  };
  if (size > kMaxBlobSize) return fail("that blob is too large");
  return node(0, group_count(size), 0, true);
}

}  // namespace quor::platform::blobs
