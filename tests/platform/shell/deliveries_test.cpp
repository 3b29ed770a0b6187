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

// A report sent again unchanged, as a server's connectivity is every 15 s,
// reaches each page once; a change, and a page that did not hear it, get it.
TEST(DeliveriesTest, AStateReachesAPageOnlyWhenItHoldsAnotherOne) {
  Deliveries d;
  const auto t = Deliveries::Clock::now();
  d.page_started("main", t - Deliveries::kPageSettles);
  d.page_started("friends", t - Deliveries::kPageSettles);
  d.add(std::nullopt, "a=1;", "a");
  d.add(std::nullopt, "b=1;", "b");
  d.add(std::nullopt, "plain;");
  EXPECT_EQ(d.take({"main", "friends"}, t), (Scripts{{"main", "a=1;b=1;plain;"}, {"friends", "a=1;b=1;plain;"}}));

  d.add(std::nullopt, "a=1;", "a");
  d.add(std::nullopt, "b=2;", "b");
  d.add(std::nullopt, "plain;");
  EXPECT_EQ(d.take({"main", "friends"}, t), (Scripts{{"main", "b=2;plain;"}, {"friends", "b=2;plain;"}}));
  d.add(std::nullopt, "a=1;", "a");
  d.add(std::nullopt, "b=2;", "b");
  EXPECT_EQ(d.take({"main", "friends"}, t), Scripts{});
  // Back to an earlier state is a change too.
  d.add(std::nullopt, "b=1;", "b");
  EXPECT_EQ(d.take({"main"}, t), (Scripts{{"main", "b=1;"}}));

  // A window that opens later, or one whose label comes back, starts empty.
  d.forget("friends");
  d.add(std::nullopt, "a=1;", "a");
  EXPECT_EQ(d.take({"main", "friends", "chat-x"}, t), (Scripts{{"friends", "a=1;"}, {"chat-x", "a=1;"}}));
}

// Until its listeners are wired a page loses what it is sent, so a new
// document hears every report in its first seconds, and is held to them
// after.
TEST(DeliveriesTest, APageThatBeganADocumentHearsEveryStateUntilItSettles) {
  Deliveries d;
  const auto t = Deliveries::Clock::now();
  d.add(std::nullopt, "a=1;", "a");
  EXPECT_EQ(d.take({"main"}, t), (Scripts{{"main", "a=1;"}}));
  d.page_started("main", t);  // a reload
  for (int i = 0; i < 2; ++i) {
    d.add(std::nullopt, "a=1;", "a");
    EXPECT_EQ(d.take({"main"}, t + Deliveries::kPageSettles / 2), (Scripts{{"main", "a=1;"}}));
  }
  d.add(std::nullopt, "a=1;", "a");
  EXPECT_EQ(d.take({"main"}, t + Deliveries::kPageSettles), (Scripts{{"main", "a=1;"}}));
  d.add(std::nullopt, "a=1;", "a");
  EXPECT_EQ(d.take({"main"}, t + Deliveries::kPageSettles), Scripts{});
}

}  // namespace
}  // namespace quor::platform::shell
