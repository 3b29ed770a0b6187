/*
 * Holds folded texts in a hash map beside a queue of the same hashes in order of arrival, both
 * changed together under one mutex. Keeping a text evicts from the queue's front until the byte
 * total fits the budget. Lookups hand out copies and do not renew an entry's age.
 */
#include "src/commands/search/cache.h"

#include "src/commands/search/index.h"

#include <algorithm>
#include <utility>

namespace quor::commands::search {

namespace {

// A held text's map node (hash, string, links) and its slot in the order.
constexpr std::size_t kFoldedTextOverhead = 128;

std::size_t cost_of_folded(const std::string& folded) { return kFoldedTextOverhead + folded.size(); }

}  // namespace

bool holds_every_term(std::string_view folded, std::span<const std::string> terms) {
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return folded.find(term) != std::string_view::npos; });
}

// Results line up with `hashes` by position, which take_kept_texts relies on.
std::vector<std::optional<std::string>> FoldedTexts::texts(
    std::span<const platform::docs::ContentHash> hashes) const {
  std::vector<std::optional<std::string>> out;
  out.reserve(hashes.size());
  std::lock_guard lock(mutex_);
  for (const auto& hash : hashes) {
    const auto it = held_.find(hash);
    out.push_back(it == held_.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  return out;
}

void FoldedTexts::keep(const platform::docs::ContentHash& hash, std::string folded) {
  // Measured before the move below, which may empty `folded`.
  const std::size_t cost = cost_of_folded(folded);
  std::lock_guard lock(mutex_);
  if (cost > budget_) return;
  if (!held_.emplace(hash, std::move(folded)).second) return;
  order_.push_back(hash);
  bytes_ += cost;
  drop_beyond_budget();
}

// Must not hold the mutex here: keep() locks it for each text, and it is not recursive.
void FoldedTexts::keep_texts_of(const ChannelIndex& index) {
  for (const ChannelIndex::Run& run : index.runs())
    for (const ChannelIndex::Item& item : run.items)
      if (const auto text = index.text(item)) keep(item.hash, std::string(*text));
}

void FoldedTexts::count_opened() {
  std::lock_guard lock(mutex_);
  ++opened_;
}

void FoldedTexts::set_budget(std::size_t budget) {
  std::lock_guard lock(mutex_);
  budget_ = budget;
  drop_beyond_budget();
}

// The caller holds the mutex. With a budget of 1000, 200-byte texts cost 328 each: three take 984,
// a fourth makes 1312, so the oldest goes.
void FoldedTexts::drop_beyond_budget() {
  while (bytes_ > budget_) {
    const auto oldest = held_.find(order_.front());
    bytes_ -= cost_of_folded(oldest->second);
    held_.erase(oldest);
    order_.pop_front();
  }
}

std::size_t FoldedTexts::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t FoldedTexts::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quor::commands::search
