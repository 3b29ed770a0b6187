// What message search keeps of the bodies it has opened, beyond the indexes
// that hold their texts: the folded texts of an index dropped (past the
// budget, or built again), so that a later search need not read, open and
// lower-case those bodies again. Held in memory only: a private channel's
// texts must never reach the disk this way.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/docs/entry.h"

namespace quor::commands::search {

// Folded texts by the content hash of their body. A hash names its bytes
// for good, so an entry is never stale; it only tells a search which bodies
// hold its words, and a hit is still read and opened by that search's own
// rules. Bounded in bytes, the oldest entries dropped first.
class ChannelIndex;

class FoldedTexts {
 public:
  static constexpr std::size_t kDefaultBudget = 64 * 1024 * 1024;

  explicit FoldedTexts(std::size_t budget = kDefaultBudget) : budget_(budget) {}

  // For each hash, its text; none where it is not held. One lock for the lot.
  std::vector<std::optional<std::string>> texts(std::span<const platform::docs::ContentHash> hashes) const;
  // Keeps the text of the body under `hash`; a hash held already keeps its
  // text.
  void keep(const platform::docs::ContentHash& hash, std::string folded);
  // Keeps every text `index` knows, for an index about to be dropped: while
  // it is held, its texts are there and not kept twice.
  void keep_texts_of(const ChannelIndex& index);
  // What the texts held count against the budget.
  std::size_t bytes() const;
  // Counts a body a search or the warm-up read, opened and lower-cased.
  void count_opened();
  // How many were counted so far.
  std::size_t opened() const;
  // A new budget, the oldest texts dropped to fit it.
  void set_budget(std::size_t budget);

 private:
  void drop_beyond_budget();

  std::size_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<platform::docs::ContentHash, std::string> held_;
  std::deque<platform::docs::ContentHash> order_;  // oldest first
  std::size_t bytes_ = 0;
  std::size_t opened_ = 0;
};

// Whether every term occurs in the folded text. True for no terms.
bool holds_every_term(std::string_view folded, std::span<const std::string> terms);

}  // namespace quor::commands::search
