#include "platform/runtime/beat.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace quor::platform::runtime {
namespace {

using namespace std::chrono_literals;

// What one piece of work saw each time it ran: the pass it ran in and the
// thread it ran on, and when.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> runs;
  std::vector<Clock::time_point> at;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return runs.size();
  }
};

// Waits on the test's thread for what the pool's threads do; generous, as
// the machine may be loaded.
template <class F>
bool eventually(F done, Clock::duration limit = 20s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class BeatTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.worker_threads = 8}};
};

TEST_F(BeatTest, EveryPieceOfWorkOfAPassRunsOnOneThread) {
  constexpr int kPieces = 40;
  std::atomic<int> pass{0};
  std::vector<std::shared_ptr<Seen>> seen;
  std::vector<Beat::Registration> joined;
  for (int i = 0; i < kPieces; ++i) {
    auto s = seen.emplace_back(std::make_shared<Seen>());
    // The first piece joined runs first in every pass it shares with the
    // others and numbers the passes.
    joined.push_back(Beat::join(rt_.executor(), 30ms, [s, &pass, first = i == 0] {
      const int p = first ? ++pass : pass.load();
      std::lock_guard lock(s->mutex);
      s->runs.emplace_back(p, std::this_thread::get_id());
    }));
  }
  ASSERT_TRUE(eventually([&] { return seen.back()->count() >= 4; }));
  joined.clear();
  std::map<int, std::thread::id> thread_of_pass;
  {
    std::lock_guard lock(seen.front()->mutex);
    for (const auto& [p, thread] : seen.front()->runs) thread_of_pass[p] = thread;
  }
  for (int i = 0; i < kPieces; ++i) {
    std::lock_guard lock(seen[i]->mutex);
    for (const auto& [p, thread] : seen[i]->runs) {
      ASSERT_TRUE(thread_of_pass.contains(p)) << "piece " << i << " ran outside a pass";
      EXPECT_EQ(thread, thread_of_pass[p]) << "piece " << i << ", pass " << p;
    }
  }
}

TEST_F(BeatTest, FirstRunIsHalfAPeriodOnAtLeastThenEveryPeriod) {
  constexpr auto kPeriod = 60ms;
  auto s = std::make_shared<Seen>();
  const Clock::time_point joined_at = Clock::now();
  auto joined = Beat::join(rt_.executor(), kPeriod, [s] {
    std::lock_guard lock(s->mutex);
    s->runs.emplace_back(0, std::this_thread::get_id());
    s->at.push_back(Clock::now());
  });
  ASSERT_TRUE(eventually([&] { return s->count() >= 3; }));
  joined = {};
  std::lock_guard lock(s->mutex);
  EXPECT_GE(s->at[0] - joined_at, kPeriod / 2);
  // A loaded machine may skip an instant, never bring one forward.
  EXPECT_GE(s->at[2] - s->at[0], kPeriod);
}

TEST_F(BeatTest, DroppedWorkIsNotRunAgainAndTheOthersGoOn) {
  auto dropped = std::make_shared<Seen>();
  auto kept = std::make_shared<Seen>();
  auto record = [](std::shared_ptr<Seen> s) {
    return [s] {
      std::lock_guard lock(s->mutex);
      s->runs.emplace_back(0, std::this_thread::get_id());
    };
  };
  std::optional<Beat::Registration> gone(Beat::join(rt_.executor(), 20ms, record(dropped)));
  Beat::Registration stays = Beat::join(rt_.executor(), 20ms, record(kept));
  ASSERT_TRUE(eventually([&] { return dropped->count() >= 2; }));
  gone.reset();
  const std::size_t at_drop = dropped->count();
  const std::size_t kept_at_drop = kept->count();
  ASSERT_TRUE(eventually([&] { return kept->count() >= kept_at_drop + 3; }));
  EXPECT_EQ(dropped->count(), at_drop);
}

// A beat left with nothing stops; work that joins later starts it again,
// and only one timer runs it, however often it was left and joined.
TEST_F(BeatTest, BeatLeftEmptyStartsAgainForLaterWork) {
  constexpr auto kPeriod = 20ms;
  auto first = std::make_shared<Seen>();
  {
    auto joined = Beat::join(rt_.executor(), kPeriod, [first] {
      std::lock_guard lock(first->mutex);
      first->runs.emplace_back(0, std::this_thread::get_id());
    });
    ASSERT_TRUE(eventually([&] { return first->count() >= 1; }));
  }
  std::this_thread::sleep_for(3 * kPeriod);  // time for the empty beat to stop
  auto later = std::make_shared<Seen>();
  const Clock::time_point started = Clock::now();
  for (int round = 0; round < 3; ++round) {
    auto joined = Beat::join(rt_.executor(), kPeriod, [later] {
      std::lock_guard lock(later->mutex);
      later->runs.emplace_back(0, std::this_thread::get_id());
    });
    const std::size_t before = later->count();
    ASSERT_TRUE(eventually([&] { return later->count() >= before + 4; })) << "round " << round;
  }
  // One timer: at most a run an instant (a loaded machine only skips some).
  const auto instants = (Clock::now() - started) / kPeriod + 1;
  EXPECT_LE(static_cast<long>(later->count()), static_cast<long>(instants));
}

}  // namespace
}  // namespace quor::platform::runtime
