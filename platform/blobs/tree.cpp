#include "platform/blobs/tree.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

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

// One chaining value per chunk of `data`, the first chunk being number
// `counter` of the blob. Full chunks go through the SIMD path together.
std::size_t chunk_cvs(ByteView data, std::uint64_t counter, Cv* out) {
  constexpr std::size_t kBatch = 64;
  const std::uint8_t* inputs[kBatch];
  std::size_t full = data.size() / kChunkLen;
  for (std::size_t done = 0; done < full;) {
    std::size_t n = std::min(kBatch, full - done);
    for (std::size_t i = 0; i < n; ++i) inputs[i] = data.data() + (done + i) * kChunkLen;
    blake3_hash_many(inputs, n, kChunkLen / kBlockLen, kIv, counter + done, true, 0, kChunkStart, kChunkEnd,
                     out[done].data());
    done += n;
  }
  if (data.size() % kChunkLen == 0 && !data.empty()) return full;
  out[full] = chunk_cv(data.subspan(full * kChunkLen), counter + full);
  return full + 1;
}

// Merges neighbours of one tree level into the level above: out[i] is the
// parent of in[2i] and in[2i+1]; an odd last node moves up unchanged. That
// is BLAKE3's own tree, whose left subtrees are always powers of two.
// Neighbouring chaining values already lie as the 64-byte parent block, so
// the parents are hashed in place, many at a time.
std::size_t merge_level(const Cv* in, std::size_t n, Cv* out) {
  constexpr std::size_t kBatch = 64;
  const std::uint8_t* inputs[kBatch];
  std::size_t pairs = n / 2;
  for (std::size_t done = 0; done < pairs;) {
    std::size_t m = std::min(kBatch, pairs - done);
    for (std::size_t i = 0; i < m; ++i) inputs[i] = in[2 * (done + i)].data();
    blake3_hash_many(inputs, m, 1, kIv, 0, false, kParent, 0, 0, out[done].data());
    done += m;
  }
  if (n % 2 == 1) out[pairs] = in[n - 1];
  return pairs + (n % 2);
}

// Reduces n > 1 chaining values of one level to their parent: the root's
// when `is_root`. `scratch` holds n / 2 + 1 values.
Cv reduce(const Cv* cvs, std::size_t n, bool is_root, Cv* scratch) {
  while (n > 2) {
    n = merge_level(cvs, n, scratch);
    cvs = scratch;
    scratch += n;
  }
  Pair pair;
  std::memcpy(pair.data(), cvs[0].data(), 32);
  std::memcpy(pair.data() + 32, cvs[1].data(), 32);
  return parent_cv(pair, is_root).bytes();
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
  std::array<Cv, kChunksPerGroup> cvs;
  std::array<Cv, kChunksPerGroup> scratch;
  std::size_t n = chunk_cvs(data, group * kChunksPerGroup, cvs.data());
  if (n == 1) return Hash(cvs[0]);
  return Hash(reduce(cvs.data(), n, false, scratch.data()));
}

std::uint64_t encoded_size(std::uint64_t size, const GroupRanges& groups) {
  GroupRanges wanted = groups.clip(group_count(size));
  // Nodes whose subtree holds a wanted group: a subtree wanted whole costs
  // all its pairs and bytes, so only subtrees that are cut recurse.
  auto node = [&](auto& self, std::uint64_t lo, std::uint64_t hi) -> std::uint64_t {
    if (!wanted.intersects(lo, hi)) return 0;
    std::uint64_t bytes_end = std::min(hi * kGroupSize, size);
    if (wanted.intersect(GroupRanges::single(lo, hi)).count() == hi - lo) {
      return (hi - lo - 1) * kPairSize + (bytes_end - std::min(lo * kGroupSize, bytes_end));
    }
    std::uint64_t split = lo + left_len(hi - lo);
    return kPairSize + self(self, lo, split) + self(self, split, hi);
  };
  return node(node, 0, group_count(size));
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

void Walk::advance() {
  Step step = next();
  if (step.kind == Step::kDone) return;
  Node node = stack_.back();
  stack_.pop_back();
  if (step.kind == Step::kPair) push_children(node, nullptr);
}

Status GroupCheck::check(ByteView data) const {
  if (group_cv(data, group, is_root) != cv) return fail("the content did not match its hash");
  return ok();
}

Result<GroupCheck> Walk::next_group(std::uint64_t length) const {
  Step step = next();
  if (step.kind != Step::kGroup || length != step.length) return fail("the transfer sent data out of turn");
  const Node& node = stack_.back();
  return GroupCheck{node.lo, node.is_root, node.cv};
}

Status Walk::feed_group(ByteView data) {
  GroupCheck group = QUOR_TRY(next_group(data.size()));
  if (checking_) QUOR_TRY(group.check(data));
  stack_.pop_back();
  return ok();
}

Result<GroupCheck> Walk::take_group(std::uint64_t length) {
  GroupCheck group = QUOR_TRY(next_group(length));
  stack_.pop_back();
  return group;
}

namespace {

// Hashes one window of up to kWindowGroups aligned groups: the window's bytes
// are hashed together, and the pairs of a subtree that fits in a window lie
// next to each other in the outboard (pre-order), so each window costs one
// read and one write. One per thread: it owns its buffers.
class WindowHasher {
 public:
  WindowHasher(std::uint64_t size, const ReadWindowFn& read, const WritePairsFn& write_pairs)
      : size_(size),
        read_(read),
        write_pairs_(write_pairs),
        window_(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kWindowGroups * kGroupSize)),
        chunks_(2 * std::min<std::uint64_t>(group_count(size) * kChunksPerGroup, kWindowGroups * kChunksPerGroup)),
        // Rounding up at each level adds at most one value per level.
        levels_(2 * std::min<std::uint64_t>(group_count(size), kWindowGroups) + 64),
        pairs_((std::min<std::uint64_t>(group_count(size), kWindowGroups) - 1) * kPairSize) {}

  Result<Hash> window(std::uint64_t lo, std::uint64_t hi, std::uint64_t index, bool is_root) {
    std::uint64_t start = lo * kGroupSize;
    std::span<std::uint8_t> data(window_.data(), std::min(hi * kGroupSize, size_) - start);
    QUOR_TRY(read_(start, data));
    std::size_t n = hi - lo;
    if (n == 1) return group_cv(data, lo, is_root);

    // Chunks, then four levels up to one value per group.
    Cv* cur = chunks_.data();
    Cv* other = chunks_.data() + chunks_.size() / 2;
    std::size_t count = chunk_cvs(data, lo * kChunksPerGroup, cur);
    for (std::size_t c = kChunksPerGroup; c > 1; c /= 2) {
      count = merge_level(cur, count, other);
      std::swap(cur, other);
    }
    // Every level above the groups is kept: the pairs come from them.
    level_at_.clear();
    std::copy(cur, cur + n, levels_.begin());
    level_at_.push_back(0);
    std::size_t at = n;
    for (std::size_t m = n; m > 2;) {
      std::size_t next = merge_level(levels_.data() + level_at_.back(), m, levels_.data() + at);
      level_at_.push_back(at);
      at += next;
      m = next;
    }
    emit(0, n, 0);
    QUOR_TRY(write_pairs_(index, ByteView(pairs_.data(), (n - 1) * kPairSize)));
    Pair top;
    std::memcpy(top.data(), levels_[level_at_.back()].data(), kPairSize);
    return parent_cv(top, is_root);
  }

 private:
  // Puts the pair of every node of [lo, hi) at its pre-order place. A node
  // of s > 1 groups is element lo >> k of level k = ceil(log2 s); its two
  // children are neighbours on the level below.
  void emit(std::size_t lo, std::size_t hi, std::size_t index) {
    std::size_t s = hi - lo;
    if (s < 2) return;
    std::size_t k = std::bit_width(s - 1);
    const Cv* children = levels_.data() + level_at_[k - 1] + 2 * (lo >> k);
    std::memcpy(pairs_.data() + index * kPairSize, children->data(), kPairSize);
    std::size_t split = lo + (std::size_t{1} << (k - 1));
    emit(lo, split, index + 1);
    emit(split, hi, index + (split - lo));
  }

  std::uint64_t size_;
  const ReadWindowFn& read_;
  const WritePairsFn& write_pairs_;
  Bytes window_;
  std::vector<Cv> chunks_;
  std::vector<Cv> levels_;
  std::vector<std::size_t> level_at_;
  Bytes pairs_;
};

// A window of the tree: its groups and the outboard index of its top pair.
// Above kWindowGroups every left subtree is a power of two of at least a
// window, so windows always start at multiples of kWindowGroups.
struct WindowJob {
  std::uint64_t lo, hi, index;
};

void collect_windows(std::uint64_t lo, std::uint64_t hi, std::uint64_t index, std::vector<WindowJob>& out) {
  if (hi - lo <= kWindowGroups) {
    out.push_back({lo, hi, index});
    return;
  }
  std::uint64_t split = lo + left_len(hi - lo);
  collect_windows(lo, split, index + 1, out);
  collect_windows(split, hi, index + (split - lo), out);
}

// Joins the windows' chaining values (in window order) into the nodes above
// them, writing their pairs; `next` walks the windows left to right.
Result<Hash> join_windows(std::uint64_t lo, std::uint64_t hi, std::uint64_t index, bool is_root,
                          const std::vector<Hash>& cvs, std::size_t& next, const WritePairsFn& write_pairs) {
  if (hi - lo <= kWindowGroups) return cvs[next++];
  std::uint64_t split = lo + left_len(hi - lo);
  Hash left = QUOR_TRY(join_windows(lo, split, index + 1, false, cvs, next, write_pairs));
  Hash right = QUOR_TRY(join_windows(split, hi, index + (split - lo), false, cvs, next, write_pairs));
  Pair pair;
  std::memcpy(pair.data(), left.bytes().data(), 32);
  std::memcpy(pair.data() + 32, right.bytes().data(), 32);
  QUOR_TRY(write_pairs(index, pair));
  return parent_cv(pair, is_root);
}

}  // namespace

unsigned default_hash_threads() {
  // Past a few cores the disk and memory bandwidth decide, and every thread
  // holds a window's buffer.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

Result<Hash> build_outboard(std::uint64_t size, const ReadWindowFn& read, const WritePairsFn& write_pairs,
                            unsigned threads) {
  if (size > kMaxBlobSize) return fail("that blob is too large");
  std::uint64_t groups = group_count(size);
  if (groups <= kWindowGroups) return WindowHasher(size, read, write_pairs).window(0, groups, 0, true);

  // The windows are independent subtrees: each thread takes the next one
  // not yet taken, and the values meet in window order afterwards, so the
  // result does not depend on how the work was shared.
  std::vector<WindowJob> jobs;
  collect_windows(0, groups, 0, jobs);
  std::vector<Hash> cvs(jobs.size());
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<std::pair<std::size_t, Error>> first_error;  // the failing window nearest the start
  auto work = [&] {
    WindowHasher hasher(size, read, write_pairs);
    while (!failed.load(std::memory_order_relaxed)) {
      std::size_t i = taken.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs.size()) return;
      auto cv = hasher.window(jobs[i].lo, jobs[i].hi, jobs[i].index, false);
      if (cv) {
        cvs[i] = *cv;
        continue;
      }
      std::lock_guard lock(error_mutex);
      if (!first_error || i < first_error->first) first_error.emplace(i, cv.error());
      failed = true;
    }
  };
  std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), jobs.size()) - 1;
  {
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(work);
    work();
  }
  if (first_error) return fail(std::move(first_error->second));
  std::size_t next = 0;
  return join_windows(0, groups, 0, true, cvs, next, write_pairs);
}

}  // namespace quor::platform::blobs
