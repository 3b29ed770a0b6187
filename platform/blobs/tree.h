// The BLAKE3 hash tree of a blob cut at 16 KiB chunk groups: the outboard
// (the parent nodes above the groups, kept beside the data) and the walk that
// streams, or checks, a selection of groups with the nodes that prove them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/blake3.h"
#include "core/bytes.h"
#include "core/result.h"
#include "platform/blobs/ranges.h"

namespace quor::platform::blobs {

using core::blake3::Hash;

inline constexpr std::uint64_t kGroupSize = 16 * 1024;
inline constexpr std::size_t kPairSize = 64;  // two child chaining values
using Pair = std::array<std::uint8_t, kPairSize>;

// The largest blob the store and the protocol accept (1 TiB): keeps every
// offset and node index far from overflow.
inline constexpr std::uint64_t kMaxBlobSize = std::uint64_t{1} << 40;

// Groups of a blob of `size` bytes; an empty blob still has one (empty) group.
std::uint64_t group_count(std::uint64_t size);
// Bytes of group `group` of a blob of `size` bytes.
std::uint64_t group_len(std::uint64_t size, std::uint64_t group);
// Bytes of the outboard: one pair per parent node.
std::uint64_t outboard_size(std::uint64_t size);

// Chaining value of group `group` holding `data`. A root group (the blob has
// only one) gives the blob's hash.
Hash group_cv(ByteView data, std::uint64_t group, bool is_root);
// Chaining value of a parent node from its pair of children.
Hash parent_cv(const Pair& pair, bool is_root);

// What one group must hash to, known once its parent is checked: a group
// can so be checked apart from the walk, later or on another thread.
struct GroupCheck {
  std::uint64_t group = 0;
  bool is_root = false;
  Hash cv;
  Status check(ByteView data) const;
};

// One step of a pre-order walk over the nodes needed for a set of groups:
// either a parent node's pair (with its index in the outboard) or a group.
struct Step {
  enum Kind { kPair, kGroup, kDone } kind = kDone;
  std::uint64_t index = 0;   // outboard pair index, or group number
  std::uint64_t length = 0;  // kPairSize, or the group's bytes
};

// Walks the tree of a blob of `size` bytes in the order the transfer sends it,
// visiting only the nodes whose subtree holds a selected group. When given the
// blob's hash it also checks what it is fed against the tree: a pair or group
// that does not hash to what its parent promised fails, so nothing unverified
// gets past it.
class Walk {
 public:
  Walk(std::uint64_t size, const GroupRanges& groups);
  Walk(std::uint64_t size, const GroupRanges& groups, const Hash& root);

  Step next() const;
  // Feeding moves on to the next step; a check failure leaves the walk stuck.
  Status feed_pair(const Pair& pair);
  Status feed_group(ByteView data);
  // Moves past the next step, a group of `length` bytes, leaving its check
  // to the caller (a walk made with the hash): nothing may use the group
  // before it passes.
  Result<GroupCheck> take_group(std::uint64_t length);
  // Moves past the next step unseen: for the sending side, which only needs
  // the order (a walk made without the hash).
  void advance();

 private:
  struct Node {
    std::uint64_t lo, hi, index;
    Hash cv;
    bool is_root;
  };
  void push_children(const Node& node, const Pair* pair);
  // The check of the next step, which must be a group of `length` bytes.
  Result<GroupCheck> next_group(std::uint64_t length) const;

  std::uint64_t size_;
  GroupRanges groups_;
  bool checking_;
  std::vector<Node> stack_;
};

// Bytes a walk over `groups` of a blob of `size` bytes sends: the pairs and
// the groups' bytes.
std::uint64_t encoded_size(std::uint64_t size, const GroupRanges& groups);

// Builds a blob's outboard from its data, read once in windows of up to
// kWindowGroups groups. `read` fills the window with the data at `offset`;
// `write_pairs` stores consecutive pairs from pair `index` on. A blob of
// more than one window is hashed on up to `threads` threads, so both may be
// called from several threads at once, for different windows in any order.
// The hash and the outboard are the same whatever the number of threads.
// Returns the blob's hash.
inline constexpr std::uint64_t kWindowGroups = 256;  // 4 MiB
using ReadWindowFn = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> window)>;
using WritePairsFn = std::function<Status(std::uint64_t index, ByteView pairs)>;
unsigned default_hash_threads();
Result<Hash> build_outboard(std::uint64_t size, const ReadWindowFn& read, const WritePairsFn& write_pairs,
                            unsigned threads = default_hash_threads());

}  // namespace quor::platform::blobs
