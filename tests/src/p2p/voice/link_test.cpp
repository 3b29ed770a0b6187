// The controller that lets the voice bitrate follow the link, tick by tick.
#include "src/p2p/voice/link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quor::p2p::voice {
namespace {

using namespace std::chrono_literals;

// One tick as what happened since the tick before.
struct Tick {
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;
  std::chrono::milliseconds rtt{0};
};

// Feeds the ticks as the cumulative counters the transport keeps, after a
// first sample of zeros, and answers the pair after each.
std::vector<std::pair<std::uint32_t, std::uint32_t>> run(LinkEstimate& estimate, const std::vector<Tick>& ticks) {
  LinkSample total;
  estimate.update(total);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& tick : ticks) {
    total.sent += tick.sent;
    total.lost += tick.lost;
    total.rtt = tick.rtt;
    out.push_back(estimate.update(total));
  }
  return out;
}

TEST(LinkEstimate, FollowsTheRowsOfTheController) {
  struct Row {
    std::string what;
    std::vector<Tick> ticks;
    std::pair<std::uint32_t, std::uint32_t> last;
  };
  const std::vector<Row> rows = {
      {"too few datagrams to judge", {{20, 5, 100ms}}, {32000, 0}},
      {"loss over 6% cuts and the smoothed loss is reported", {{100, 10, 100ms}}, {24000, 4}},
      {"a sluggish round trip holds", {{100, 0, 300ms}}, {32000, 0}},
      {"three good ticks raise", {{100, 0, 50ms}, {100, 0, 50ms}, {100, 0, 50ms}}, {36000, 0}},
      {"a hold starts the good ticks again",
       {{100, 0, 50ms}, {100, 0, 50ms}, {100, 0, 300ms}, {100, 0, 50ms}, {100, 0, 50ms}},
       {32000, 0}},
      {"a slow link cuts even without datagrams", {{0, 0, 600ms}}, {24000, 0}},
      {"exactly 450 ms is not slow", {{0, 0, 450ms}}, {32000, 0}},
      {"exactly 6% holds", {{94, 6, 100ms}}, {32000, 2}},
      {"cuts stop at the floor", {{100, 50, 50ms}, {100, 50, 50ms}, {100, 50, 50ms}, {100, 50, 50ms}, {100, 50, 50ms}},
       {12000, 25}},
      {"raises stop at the ceiling", std::vector<Tick>(9, Tick{100, 0, 50ms}), {40000, 0}},
  };
  for (const auto& row : rows) {
    LinkEstimate estimate;
    auto after = run(estimate, row.ticks);
    EXPECT_EQ(after.back(), row.last) << row.what;
  }
}

TEST(LinkEstimate, TheFirstSampleOnlyRecords) {
  LinkEstimate estimate;
  EXPECT_EQ(estimate.update({1000, 900, 900ms}), std::pair(32000u, 0u));
}

TEST(LinkEstimate, CountersThatGoDownChangeNothingAndBecomeTheNewBase) {
  LinkEstimate estimate;
  estimate.update({1000, 0, 50ms});
  // A peer left: the sums fall.
  EXPECT_EQ(estimate.update({500, 0, 50ms}), std::pair(32000u, 0u));
  // The next tick compares with the lower sums: 100 sent, 10 lost.
  EXPECT_EQ(estimate.update({600, 10, 50ms}), std::pair(24000u, 4u));
}

TEST(LinkEstimate, TheLadderFromTheStart) {
  LinkEstimate estimate;
  std::vector<std::uint32_t> rates;
  for (const auto& [bitrate, loss] : run(estimate, std::vector<Tick>(5, Tick{100, 10, 50ms}))) rates.push_back(bitrate);
  EXPECT_EQ(rates, (std::vector<std::uint32_t>{24000, 18000, 13500, 12000, 12000}));
}

}  // namespace
}  // namespace quor::p2p::voice
