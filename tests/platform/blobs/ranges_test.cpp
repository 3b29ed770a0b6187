/*
 * Checks the set operations on half-open group ranges, whose results must come out sorted,
 * disjoint and merged where they touch.
 */
#include "platform/blobs/ranges.h"

#include <gtest/gtest.h>

namespace quor::platform::blobs {
namespace {

std::vector<GroupRange> v(std::initializer_list<GroupRange> r) { return r; }

TEST(GroupRangesTest, InsertMergesOverlapsAndNeighbours) {
  GroupRanges r;
  r.insert(5, 7);
  r.insert(1, 2);
  r.insert(2, 3);     // touches [1,2)
  r.insert(10, 12);
  r.insert(6, 10);    // bridges [5,7) and [10,12)
  r.insert(4, 4);     // empty: ignored
  EXPECT_EQ(r.ranges(), v({{1, 3}, {5, 12}}));
  // [1,3) holds 2 groups and [5,12) holds 7.
  EXPECT_EQ(r.count(), 9u);
}

TEST(GroupRangesTest, SubtractAndIntersect) {
  GroupRanges a = GroupRanges::single(0, 10);
  GroupRanges b;
  b.insert(2, 4);
  b.insert(8, 20);
  EXPECT_EQ(a.subtract(b).ranges(), v({{0, 2}, {4, 8}}));
  EXPECT_EQ(a.intersect(b).ranges(), v({{2, 4}, {8, 10}}));
  // from(0) has no upper end, so subtracting it empties any set.
  EXPECT_TRUE(b.subtract(GroupRanges::from(0)).empty());
}

TEST(GroupRangesTest, Queries) {
  GroupRanges r;
  r.insert(0, 3);
  r.insert(5, 6);
  // covers(n) asks for every group below n: 0 to 2 are held, but 3 is not.
  EXPECT_TRUE(r.covers(3));
  EXPECT_FALSE(r.covers(4));
  EXPECT_TRUE(r.contains(5));
  EXPECT_FALSE(r.contains(3));
  EXPECT_TRUE(r.intersects(4, 6));
  // [3,5) is exactly the gap between the two ranges.
  EXPECT_FALSE(r.intersects(3, 5));
  EXPECT_EQ(GroupRanges::from(4).clip(6).ranges(), v({{4, 6}}));
}

}  // namespace
}  // namespace quor::platform::blobs
