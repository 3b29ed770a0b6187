/*
 * Set operations on group numbers, held as a sorted vector of half-open intervals. Inserting keeps
 * a gap between neighbouring intervals, and the other operations rest on that order: intersecting
 * and subtracting walk both sets forward together, and lookups search by halves.
 */
#include "platform/blobs/ranges.h"

#include <algorithm>
#include <limits>

namespace quor::platform::blobs {

GroupRanges GroupRanges::from(std::uint64_t start) {
  return single(start, std::numeric_limits<std::uint64_t>::max());
}

GroupRanges GroupRanges::single(std::uint64_t start, std::uint64_t end) {
  GroupRanges out;
  out.insert(start, end);
  return out;
}

void GroupRanges::insert(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                             [](const GroupRange& r, std::uint64_t s) { return r.end < s; });
  // `it` is the first range that ends at or after `start`: merge every
  // range from there that starts at or before `end`.
  auto last = it;
  // Ranges that only touch merge as well: [2,5) put into {[0,2),[5,7)} leaves [0,7). covers()
  // needs this, as it looks at the front range alone.
  while (last != ranges_.end() && last->start <= end) {
    start = std::min(start, last->start);
    end = std::max(end, last->end);
    ++last;
  }
  it = ranges_.erase(it, last);
  ranges_.insert(it, GroupRange{start, end});
}

GroupRanges GroupRanges::intersect(const GroupRanges& other) const {
  GroupRanges out;
  auto a = ranges_.begin();
  auto b = other.ranges_.begin();
  while (a != ranges_.end() && b != other.ranges_.end()) {
    std::uint64_t s = std::max(a->start, b->start);
    std::uint64_t e = std::min(a->end, b->end);
    // Pieces come out in order and apart, since both inputs are, so they skip insert().
    if (s < e) out.ranges_.push_back({s, e});
    // On equal ends only `b` moves; `a` then yields nothing more and moves next.
    if (a->end < b->end) ++a; else ++b;
  }
  return out;
}

GroupRanges GroupRanges::subtract(const GroupRanges& other) const {
  GroupRanges out;
  auto b = other.ranges_.begin();
  for (GroupRange r : ranges_) {
    while (b != other.ranges_.end() && b->end <= r.start) ++b;
    // `c` looks ahead while `b` stays, because one range of `other` may reach into several of
    // ours. For [0,10) less {[2,4),[6,12)}, this emits [0,2) and [4,6), then start becomes 12 and
    // no tail is left.
    auto c = b;
    while (c != other.ranges_.end() && c->start < r.end) {
      if (c->start > r.start) out.ranges_.push_back({r.start, c->start});
      r.start = std::max(r.start, c->end);
      ++c;
    }
    if (r.start < r.end) out.ranges_.push_back(r);
  }
  return out;
}

bool GroupRanges::contains(std::uint64_t group) const { return intersects(group, group + 1); }

bool GroupRanges::intersects(std::uint64_t start, std::uint64_t end) const {
  // Finds the first range ending after `start`; a range ending exactly there does not count, as
  // ends are exclusive.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), start,
                             [](std::uint64_t s, const GroupRange& r) { return s < r.end; });
  return it != ranges_.end() && it->start < end;
}

bool GroupRanges::covers(std::uint64_t groups) const {
  if (groups == 0) return true;
  return !ranges_.empty() && ranges_.front().start == 0 && ranges_.front().end >= groups;
}

std::uint64_t GroupRanges::count() const {
  std::uint64_t n = 0;
  for (const auto& r : ranges_) n += r.end - r.start;
  return n;
}

}  // namespace quor::platform::blobs
