// Sets of chunk groups (16 KiB pieces of a blob) as sorted, disjoint
// half-open intervals: what a request asks for and what a store holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor::platform::blobs {

struct GroupRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  friend bool operator==(const GroupRange&, const GroupRange&) = default;
};

class GroupRanges {
 public:
  GroupRanges() = default;
  // Every group from `start` on, clipped later against a blob's group count.
  static GroupRanges from(std::uint64_t start);
  static GroupRanges single(std::uint64_t start, std::uint64_t end);

  // Adds [start, end), merging with neighbours.
  void insert(std::uint64_t start, std::uint64_t end);
  GroupRanges intersect(const GroupRanges& other) const;
  GroupRanges subtract(const GroupRanges& other) const;
  GroupRanges clip(std::uint64_t groups) const { return intersect(single(0, groups)); }

  bool contains(std::uint64_t group) const;
  bool intersects(std::uint64_t start, std::uint64_t end) const;
  // Whether every group of [0, groups) is in the set.
  bool covers(std::uint64_t groups) const;
  bool empty() const { return ranges_.empty(); }
  std::uint64_t count() const;

  const std::vector<GroupRange>& ranges() const { return ranges_; }
  friend bool operator==(const GroupRanges&, const GroupRanges&) = default;

 private:
  std::vector<GroupRange> ranges_;
};

}  // namespace quor::platform::blobs
