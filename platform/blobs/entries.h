// What the blob store holds of each blob, in memory, looked up for every
// body asked, served and stored. Nearly all are complete message bodies, one
// per message of every history: each takes one slot of a flat table, its
// hash and a word for its size and flags (some 60 bytes a body, where a node
// of a hash table took over 100). The few partial blobs, with the chunk
// groups they hold, keep a whole entry each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "platform/blobs/ranges.h"
#include "platform/blobs/tree.h"

namespace quor::platform::blobs {

struct Entry {
  std::uint64_t size = 0;
  bool complete = false;
  GroupRanges held;  // partial blobs only
  bool size_verified = false;
  bool inline_body = false;  // kept in blobs.db, not in files
  friend bool operator==(const Entry&, const Entry&) = default;
};

class Entries {
 public:
  std::optional<Entry> find(const Hash& hash) const;
  bool contains(const Hash& hash) const { return complete_.contains(hash) || others_.contains(hash); }
  // Sets the entry of `hash`, in place of the one it had.
  void put(const Hash& hash, const Entry& entry);
  void erase(const Hash& hash);
  std::size_t size() const { return complete_.size() + others_.size(); }

  // Calls fn(hash, entry) for every entry, in no order.
  template <class Fn>
  void for_each(Fn fn) const {
    for (const auto& [hash, word] : complete_) fn(hash, unpacked(word));
    for (const auto& [hash, entry] : others_) fn(hash, entry);
  }

 private:
  // A complete entry as one word: its size above two flag bits.
  static constexpr unsigned kFlagBits = 2;
  static std::optional<std::uint64_t> packed(const Entry& entry);
  static Entry unpacked(std::uint64_t word);

  boost::unordered_flat_map<Hash, std::uint64_t, core::blake3::DigestHash> complete_;
  // Partial blobs, and a complete one too large to pack (never stored).
  std::unordered_map<Hash, Entry> others_;
};

}  // namespace quor::platform::blobs
