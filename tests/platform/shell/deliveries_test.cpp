#include "platform/shell/deliveries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quor::platform::shell {
namespace {

using Scripts = std::vector<std::pair<std::string, std::string>>;

TEST(DeliveriesTest, EventsQueuedTogetherReachEachWindowAsOneScriptInOrder) {
  Deliveries d;
  EXPECT_TRUE(d.add(std::nullopt, "a;"));  // the first asks for a flush
  EXPECT_FALSE(d.add("main", "b;"));
  EXPECT_FALSE(d.add(std::nullopt, "c;"));
  EXPECT_FALSE(d.add("gone", "d;"));  // a window that is no more gets nothing
  EXPECT_EQ(d.take({"main", "friends"}), (Scripts{{"main", "a;b;c;"}, {"friends", "a;c;"}}));
  // Taken: the next event asks for a flush of its own.
  EXPECT_EQ(d.take({"main"}), Scripts{});
  EXPECT_TRUE(d.add("friends", "e;"));
  EXPECT_EQ(d.take({"main", "friends"}), (Scripts{{"friends", "e;"}}));
}

TEST(DeliveriesTest, AScriptStopsTakingEventsAtItsSizeAndALargeEventGoesAlone) {
  Deliveries d;
  const std::string half(Deliveries::kBatchBytes / 2, 'x');
  const std::string whole(Deliveries::kBatchBytes + 1, 'y');
  d.add(std::nullopt, half);
  d.add(std::nullopt, half);
  d.add(std::nullopt, "z;");
  d.add(std::nullopt, whole);
  d.add(std::nullopt, "w;");
  EXPECT_EQ(d.take({"main"}), (Scripts{{"main", half + half}, {"main", "z;"}, {"main", whole}, {"main", "w;"}}));
}

}  // namespace
}  // namespace quor::platform::shell
