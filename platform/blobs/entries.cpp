/*
 * Keeps each hash in one of two maps: put() packs an entry that fits one word and stores any other
 * whole, and find() tries the packed map first.
 */
#include "platform/blobs/entries.h"

namespace quor::platform::blobs {

namespace {
constexpr std::uint64_t kSizeVerified = 1;
constexpr std::uint64_t kInlineBody = 2;
}  // namespace

std::optional<std::uint64_t> Entries::packed(const Entry& entry) {
  // The size's top two bits must be clear, or the shift below would lose them.
  if (!entry.complete || !entry.held.empty() || entry.size >> (64 - kFlagBits) != 0) return std::nullopt;
  // A verified inline body of 5 bytes gives 5 << 2 | 1 | 2 = 23.
  return entry.size << kFlagBits | (entry.size_verified ? kSizeVerified : 0) | (entry.inline_body ? kInlineBody : 0);
}

Entry Entries::unpacked(std::uint64_t word) {
  return Entry{word >> kFlagBits, true, {}, (word & kSizeVerified) != 0, (word & kInlineBody) != 0};
}

std::optional<Entry> Entries::find(const Hash& hash) const {
  if (auto it = complete_.find(hash); it != complete_.end()) return unpacked(it->second);
  if (auto it = others_.find(hash); it != others_.end()) return it->second;
  return std::nullopt;
}

void Entries::put(const Hash& hash, const Entry& entry) {
  if (auto word = packed(entry)) {
    // Without this, size() would count a blob turned complete twice.
    others_.erase(hash);
    complete_.insert_or_assign(hash, *word);
  } else {
    complete_.erase(hash);
    others_.insert_or_assign(hash, entry);
  }
}

void Entries::erase(const Hash& hash) {
  complete_.erase(hash);
  others_.erase(hash);
}

}  // namespace quor::platform::blobs
