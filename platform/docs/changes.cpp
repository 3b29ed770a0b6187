/*
 * Numbers each change under one lock and keeps the newest in a deque without gaps, so a change's
 * position follows from its number.
 */
#include "platform/docs/changes.h"

namespace quor::platform::docs {

void ChangeLog::record(const NamespaceId& ns, const AuthorId& author, ByteView key) {
  std::lock_guard lock(mutex_);
  kept_.push_back(RecordChange{++last_, ns, author, Bytes(key.begin(), key.end())});
  while (kept_.size() > capacity_) kept_.pop_front();
}

std::uint64_t ChangeLog::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::optional<ChangesSince> ChangeLog::since(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  if (after > last_) return std::nullopt;  // a number this log never gave
  // With 7 to 10 kept, `after` 6 copies all four, 10 gives an empty list and 5 gives nullopt, as 6
  // is gone.
  const std::uint64_t oldest = kept_.empty() ? last_ + 1 : kept_.front().number;
  if (after + 1 < oldest) return std::nullopt;
  ChangesSince out{.last = last_, .changes = {}};
  out.changes.assign(kept_.begin() + static_cast<std::ptrdiff_t>(after + 1 - oldest), kept_.end());
  return out;
}

}  // namespace quor::platform::docs
