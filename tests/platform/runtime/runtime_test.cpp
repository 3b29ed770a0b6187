#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/runtime/async_lock.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/condition.h"
#include "platform/runtime/interval.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/select.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::runtime {
namespace {

using namespace std::chrono_literals;

// What a sleeping task tells the test: that it is suspended, and that its
// frame unwound.
struct Probe {
  Notify started;
  std::atomic<bool> dropped{false};
};

struct Guard {
  std::shared_ptr<Probe> probe;
  ~Guard() { probe->dropped.store(true); }
};

Task<int> sleep_forever(std::shared_ptr<Probe> probe) {
  Guard guard{probe};
  probe->started.notify_one();
  co_await sleep(1h);
  co_return 1;
}

class RuntimeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    return rt_.block_on(std::move(task));
  }
  Runtime rt_{RuntimeOptions{.worker_threads = 4}};
};

TEST_F(RuntimeTest, SpawnedTaskRunsOnThePoolAndJoinsWithItsValue) {
  auto main_thread = std::this_thread::get_id();
  auto handle = rt_.spawn([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
  auto got = run(handle.join());
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(*got, main_thread);
  EXPECT_TRUE(handle.is_finished());
}

TEST_F(RuntimeTest, ExceptionInTaskBecomesItsFailure) {
  auto handle = rt_.spawn([]() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  }());
  auto got = run(handle.join());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the task failed: boom");
}

TEST_F(RuntimeTest, AbortDestroysTheSuspendedFrameAndRunsGuards) {
  auto probe = std::make_shared<Probe>();
  auto handle = rt_.spawn(sleep_forever(probe));
  run(probe->started.notified());
  EXPECT_FALSE(probe->dropped.load());
  handle.abort();
  auto got = run(handle.join());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), kTaskAborted);
  EXPECT_TRUE(probe->dropped.load());
}

// An owner whose objects the pool's tasks hold ends those tasks first, then
// lets the objects go; the pool serves on.
TEST_F(RuntimeTest, AbortTasksEndsEveryTaskAndThePoolRunsOn) {
  std::vector<std::shared_ptr<Probe>> probes;
  for (int i = 0; i < 3; ++i) {
    probes.push_back(std::make_shared<Probe>());
    rt_.spawn(sleep_forever(probes.back()));
    run(probes.back()->started.notified());
  }
  EXPECT_TRUE(rt_.abort_tasks(10s));
  for (const auto& probe : probes) EXPECT_TRUE(probe->dropped.load());
  auto later = rt_.spawn([]() -> Task<int> { co_return 7; }());
  const auto got = run(later.join());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 7);
}

TEST_F(RuntimeTest, AbortBeforeTheFirstStepStillStopsTheTask) {
  std::atomic<bool> ran{false};
  auto handle = rt_.spawn([](std::atomic<bool>& flag) -> Task<void> {
    flag = true;
    co_return;
  }(ran));
  handle.abort();
  auto got = run(handle.join());
  // Either the task had already finished or it never ran; both are honest.
  EXPECT_EQ(got.has_value(), ran.load());
}

TEST_F(RuntimeTest, AbortOnDropStopsTheTask) {
  auto probe = std::make_shared<Probe>();
  auto handle = rt_.spawn(sleep_forever(probe));
  run(probe->started.notified());
  { AbortOnDrop guard(handle.abort_handle()); }
  EXPECT_FALSE(run(handle.join()).has_value());
  EXPECT_TRUE(probe->dropped.load());
}

TEST_F(RuntimeTest, TimeoutGivesTheOperationsOwnOutcomeOrElapsed) {
  // Finishes in time.
  auto fast = run(timeout(5s, []() -> Task<int> { co_return 7; }()));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, 7);

  // The operation's own failure is not expiry.
  auto failed = run(timeout(5s, []() -> Task<Result<int>> { co_return fail("refused"); }()));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().message(), "refused");

  // Expiry cancels the operation where it stands.
  auto probe = std::make_shared<Probe>();
  auto slow = run(timeout(20ms, sleep_forever(probe)));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().to_error().message(), "deadline has elapsed");
  EXPECT_TRUE(probe->dropped.load());
}

TEST_F(RuntimeTest, TimeoutTooLargeForTheClockHasNoDeadline) {
  auto got = run(timeout(Clock::duration::max(), []() -> Task<void> { co_await sleep(5ms); }()));
  EXPECT_TRUE(got.has_value());
}

TEST_F(RuntimeTest, TimeoutOfAnAbortedCallerCancelsItsOperation) {
  auto probe = std::make_shared<Probe>();
  auto handle = rt_.spawn(timeout(1h, sleep_forever(probe)));
  run(probe->started.notified());
  handle.abort();
  EXPECT_FALSE(run(handle.join()).has_value());
  EXPECT_TRUE(probe->dropped.load());
}

TEST_F(RuntimeTest, BoundedChannelTellsFullFromClosed) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_FALSE(tx.try_send(1).has_value());
  auto full = tx.try_send(2);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->full());
  EXPECT_EQ(full->value, 2);
  rx.close();
  auto closed = tx.try_send(3);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->closed());
  // What was queued before the close is still there.
  EXPECT_EQ(rx.try_recv(), 1);
}

TEST_F(RuntimeTest, BoundedSendWaitsForRoom) {
  auto [tx, rx] = channel<int>(2);
  auto producer = rt_.spawn([](Sender<int> tx) -> Task<Status> {
    for (int i = 0; i < 100; ++i) {
      auto sent = co_await tx.send(i);
      QUOR_CO_TRY(std::move(sent));
    }
    co_return ok();
  }(tx));
  tx = Sender<int>();  // only the producer's copy is left
  auto received = run([](Receiver<int>& rx) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.recv()) {
      EXPECT_LE(rx.size(), 2u);
      got.push_back(*v);
    }
    co_return got;
  }(rx));
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
  EXPECT_TRUE(run(producer.join()).has_value());
}

TEST_F(RuntimeTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_FALSE(tx.try_send(1).has_value());
  auto blocked = rt_.spawn(tx.send(2));  // waits: the channel is full
  run([]() -> Task<void> { co_await sleep(10ms); }());
  { auto gone = std::move(rx); }
  auto got = run(blocked.join());
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().message(), kChannelClosed);
}

TEST_F(RuntimeTest, UnboundedChannelCarriesEveryItemFromManyThreads) {
  auto [tx, rx] = unbounded_channel<int>();
  constexpr int kPerProducer = 2000;
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < 4; ++p) {
    producers.push_back(rt_.spawn([](Sender<int> tx, int p) -> Task<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_FALSE(tx.try_send(p * kPerProducer + i).has_value());
      }
      co_return;
    }(tx, p)));
  }
  tx = Sender<int>();
  auto sum = run([](Receiver<int>& rx) -> Task<long> {
    long total = 0;
    int count = 0;
    while (auto v = co_await rx.recv()) {
      total += *v;
      ++count;
    }
    EXPECT_EQ(count, 4 * kPerProducer);
    co_return total;
  }(rx));
  long n = 4 * kPerProducer;
  EXPECT_EQ(sum, n * (n - 1) / 2);
}

TEST_F(RuntimeTest, BroadcastReceiverThatFallsBehindIsToldHowManyItMissed) {
  BroadcastSender<int> tx(2);
  auto rx = tx.subscribe();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tx.send(i), 1u);
  auto results = run([](BroadcastReceiver<int>& rx, BroadcastSender<int> tx)
                         -> Task<std::vector<std::expected<int, BroadcastRecvError>>> {
    std::vector<std::expected<int, BroadcastRecvError>> out;
    out.push_back(co_await rx.recv());
    out.push_back(co_await rx.recv());
    out.push_back(co_await rx.recv());
    { auto last = std::move(tx); }
    out.push_back(co_await rx.recv());
    co_return out;
  }(rx, std::move(tx)));
  ASSERT_FALSE(results[0].has_value());
  EXPECT_TRUE(results[0].error().lagged());
  EXPECT_EQ(results[0].error().missed, 3u);
  EXPECT_EQ(results[1], 3);
  EXPECT_EQ(results[2], 4);
  ASSERT_FALSE(results[3].has_value());
  EXPECT_TRUE(results[3].error().closed());
}

TEST_F(RuntimeTest, BroadcastWakesEveryWaitingReceiver) {
  BroadcastSender<std::string> tx(8);
  std::vector<JoinHandle<std::string>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(rt_.spawn([](BroadcastReceiver<std::string> rx) -> Task<std::string> {
      auto v = co_await rx.recv();
      co_return v ? *v : std::string("error");
    }(tx.subscribe())));
  }
  run([]() -> Task<void> { co_await sleep(10ms); }());
  tx.send("hello");
  for (auto& w : waiting) EXPECT_EQ(run(w.join()).value(), "hello");
}

TEST_F(RuntimeTest, NotifyKeepsOnePermitForALaterWaiter) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // permits do not stack
  auto first = run(timeout(1s, notify.notified()));
  EXPECT_TRUE(first.has_value());
  auto second = run(timeout(30ms, notify.notified()));
  EXPECT_FALSE(second.has_value());
}

TEST_F(RuntimeTest, NotifyWakesATaskAlreadyWaiting) {
  Notify notify;
  auto waiter = rt_.spawn(notify.notified());
  run([]() -> Task<void> { co_await sleep(10ms); }());
  EXPECT_FALSE(waiter.is_finished());
  notify.notify_one();
  EXPECT_TRUE(run(waiter.join()).has_value());
}

TEST_F(RuntimeTest, AWakeUpFromThePoolResumesTheWaiterOnceTheWakingStepIsDoneNotBesideIt) {
  Notify notify;
  std::atomic<bool> waiting{false}, resumed{false};
  // Named, so that the coroutines' captures outlive them.
  auto wait = [&]() -> Task<void> {
    waiting = true;
    co_await notify.notified();
    resumed = true;
  };
  auto waiter = rt_.spawn(wait());
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);  // from its flag to its wait is a few instructions
  auto wake = [&]() -> Task<bool> {
    notify.notify_one();
    // The step goes on a while after the wake-up; three other workers are
    // idle, and none of them is woken to take the waiter meanwhile: it is
    // this thread's to run next.
    bool early = false;
    for (auto until = Clock::now() + 50ms; !early && Clock::now() < until;) early = resumed.load();
    co_return early;
  };
  auto waker = rt_.spawn(wake());
  auto early = run(waker.join());
  ASSERT_TRUE(run(waiter.join()).has_value());
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(*early) << "the waiter ran beside the step that woke it";
  EXPECT_TRUE(resumed.load());
}

TEST_F(RuntimeTest, TasksOfOneStrandNeverRunTogetherThoughWokenFromManyThreads) {
  constexpr int kWaiters = 4;
  constexpr int kWakes = 2000;
  auto strand = boost::asio::make_strand(rt_.executor());
  std::array<Notify, kWaiters> wake;
  std::atomic<int> inside{0}, most{0}, done{0}, spin{0};
  auto waiter = [&](Notify& n) -> Task<void> {
    for (int i = 0; i < kWakes; ++i) {
      co_await n.notified();
      const int now = ++inside;
      if (now > most.load()) most = now;
      // A little work inside, so that an overlap has time to show.
      for (int k = 0; k < 200; ++k) spin.fetch_add(1, std::memory_order_relaxed);
      --inside;
    }
    ++done;
  };
  for (auto& n : wake) boost::asio::co_spawn(strand, waiter(n), boost::asio::detached);
  // Wakers on strands of their own in the pool, and one outside it.
  auto waker = [&]() -> Task<void> {
    auto ex = co_await current_executor();
    while (done.load() < kWaiters) {
      for (auto& n : wake) n.notify_one();
      co_await boost::asio::post(ex, use_task);
    }
  };
  std::vector<JoinHandle<void>> wakers;
  for (int i = 0; i < 3; ++i) wakers.push_back(rt_.spawn(waker()));
  std::thread outside([&] {
    while (done.load() < kWaiters) {
      for (auto& n : wake) n.notify_one();
      std::this_thread::yield();
    }
  });
  for (auto& w : wakers) EXPECT_TRUE(run(w.join()).has_value());
  outside.join();
  EXPECT_EQ(done.load(), kWaiters);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(RuntimeTest, AChainOfWakeUpsDoesNotNestOnTheStack) {
  // Two tasks wake each other in turn; were a woken task run inside the
  // step that woke it, every turn would nest deeper, and the stack would
  // grow by the chain's length or overflow.
  constexpr int kTurns = 20000;
  Notify ping, pong;
  std::mutex mu;
  std::map<std::thread::id, std::pair<std::uintptr_t, std::uintptr_t>> depth;  // lowest, highest
  auto note = [&] {
    char here;
    auto at = reinterpret_cast<std::uintptr_t>(&here);
    std::lock_guard lock(mu);
    auto [it, fresh] = depth.try_emplace(std::this_thread::get_id(), at, at);
    it->second.first = std::min(it->second.first, at);
    it->second.second = std::max(it->second.second, at);
  };
  auto serve = [&]() -> Task<void> {
    for (int i = 0; i < kTurns; ++i) {
      pong.notify_one();
      co_await ping.notified();
      note();
    }
  };
  auto answer = [&]() -> Task<void> {
    for (int i = 0; i < kTurns; ++i) {
      co_await pong.notified();
      note();
      ping.notify_one();
    }
  };
  auto a = rt_.spawn(serve());
  auto b = rt_.spawn(answer());
  ASSERT_TRUE(run(a.join()).has_value());
  ASSERT_TRUE(run(b.join()).has_value());
  for (const auto& [thread, range] : depth) EXPECT_LT(range.second - range.first, 64u * 1024);
}

TEST_F(RuntimeTest, WaitersOfOneNotifyAreWokenInTheOrderTheyWaited) {
  constexpr int kWaiters = 16;
  auto strand = boost::asio::make_strand(rt_.executor());
  Notify notify;
  std::vector<int> order;  // touched on the strand only
  std::atomic<int> finished{0};
  auto waiter = [&](int i) -> Task<void> {
    co_await notify.notified();
    order.push_back(i);
    ++finished;
  };
  for (int i = 0; i < kWaiters; ++i) boost::asio::co_spawn(strand, waiter(i), boost::asio::detached);
  // Once the strand has run this, every waiter above waits.
  boost::asio::post(strand, boost::asio::use_future).get();
  auto wake_all = [&]() -> Task<void> {
    for (int i = 0; i < kWaiters; ++i) notify.notify_one();
    co_return;
  };
  auto waker = rt_.spawn(wake_all());
  ASSERT_TRUE(run(waker.join()).has_value());
  while (finished.load() < kWaiters) run(sleep(1ms));
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

struct LockCount {
  explicit LockCount(std::size_t holders = 1) : lock(holders) {}
  AsyncLock lock;
  Notify taken;
  Notify release;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
};

Task<void> hold_for_a_while(std::shared_ptr<LockCount> count) {
  auto guard = co_await count->lock.lock();
  const int now = ++count->inside;
  if (now > count->most.load()) count->most = now;
  co_await sleep(5ms);
  --count->inside;
}

Task<void> take_and_leave(std::shared_ptr<LockCount> count) { auto guard = co_await count->lock.lock(); }

Task<void> hold_until_released(std::shared_ptr<LockCount> count) {
  auto guard = co_await count->lock.lock();
  count->taken.notify_one();
  co_await count->release.notified();
}

TEST_F(RuntimeTest, AsyncLockLetsOneHolderInAtATimeAcrossAwaits) {
  auto count = std::make_shared<LockCount>();
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(rt_.spawn(hold_for_a_while(count)));
  for (auto& t : tasks) ASSERT_TRUE(run(t.join()));
  EXPECT_EQ(count->most.load(), 1);
  EXPECT_FALSE(count->lock.held());
}

TEST_F(RuntimeTest, AsyncLockWithRoomForSeveralLetsThatManyInAndNoMore) {
  auto count = std::make_shared<LockCount>(3);
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 12; ++i) tasks.push_back(rt_.spawn(hold_for_a_while(count)));
  for (auto& t : tasks) ASSERT_TRUE(run(t.join()));
  EXPECT_EQ(count->most.load(), 3);
  EXPECT_FALSE(count->lock.held());

  // Two places freed back to back wake both waiters, not just one.
  auto first = count->lock.try_lock();
  auto second = count->lock.try_lock();
  auto third = count->lock.try_lock();
  ASSERT_TRUE(first && second && third);
  EXPECT_FALSE(count->lock.try_lock().has_value());
  auto a = rt_.spawn(take_and_leave(count));
  auto b = rt_.spawn(take_and_leave(count));
  run(sleep(20ms));
  EXPECT_FALSE(a.is_finished());
  EXPECT_FALSE(b.is_finished());
  first.reset();
  second.reset();
  EXPECT_TRUE(run(a.join()));
  EXPECT_TRUE(run(b.join()));
}

TEST_F(RuntimeTest, AsyncLockWaiterThatIsAbortedLeavesTheQueue) {
  auto count = std::make_shared<LockCount>();
  auto holder = rt_.spawn(hold_until_released(count));
  run(count->taken.notified());
  auto gone = rt_.spawn(take_and_leave(count));
  auto next = rt_.spawn(take_and_leave(count));
  run(sleep(20ms));
  gone.abort();
  EXPECT_FALSE(run(gone.join()));
  EXPECT_FALSE(next.is_finished());
  count->release.notify_one();
  EXPECT_TRUE(run(holder.join()));
  EXPECT_TRUE(run(next.join()));
  EXPECT_FALSE(count->lock.held());
}

TEST_F(RuntimeTest, AsyncLockTryLockTakesOnlyAFreeLockAndItsReleaseWakesTheNextWaiter) {
  auto count = std::make_shared<LockCount>();
  auto holder = rt_.spawn(hold_until_released(count));
  run(count->taken.notified());
  EXPECT_FALSE(count->lock.try_lock().has_value());
  count->release.notify_one();
  ASSERT_TRUE(run(holder.join()));

  auto taken = count->lock.try_lock();
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(count->lock.try_lock().has_value());
  auto next = rt_.spawn(take_and_leave(count));
  run(sleep(20ms));
  EXPECT_FALSE(next.is_finished());
  taken.reset();
  EXPECT_TRUE(run(next.join()));
  EXPECT_FALSE(count->lock.held());
}

Task<void> wait_on(Condition* condition, std::atomic<int>* subscribed, std::atomic<int>* woken) {
  Condition::Waiter waiter = condition->subscribe();
  ++*subscribed;
  co_await waiter.wait();
  ++*woken;
}

TEST_F(RuntimeTest, ConditionWakesEveryWaiterAmongManyThatGaveUp) {
  Condition condition;
  std::atomic<int> subscribed{0};
  std::atomic<int> woken{0};
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 300; ++i) {
    tasks.push_back(rt_.spawn(wait_on(&condition, &subscribed, &woken)));
    // Waiters that left without waiting, pruned as the list grows.
    for (int k = 0; k < 10; ++k) (void)condition.subscribe();
  }
  while (subscribed.load() < 300) run(sleep(1ms));
  condition.notify_all();
  for (auto& t : tasks) ASSERT_TRUE(run(t.join()));
  EXPECT_EQ(woken.load(), 300);
}

TEST_F(RuntimeTest, IntervalTicksAtOnceThenOnSchedule) {
  auto ticks = run([]() -> Task<std::vector<Clock::time_point>> {
    Interval interval(20ms);
    std::vector<Clock::time_point> out;
    // The first tick is immediate even with a long period behind it.
    auto first = co_await timeout(1s, interval.tick());
    EXPECT_TRUE(first.has_value());
    out.push_back(*first);
    out.push_back(co_await interval.tick());
    out.push_back(co_await interval.tick());
    co_return out;
  }());
  EXPECT_EQ(ticks[1] - ticks[0], 20ms);
  // On schedule: a loaded machine may make the loop miss a tick, but every
  // tick stays on the grid the first one laid down.
  EXPECT_GE(ticks[2] - ticks[1], 20ms);
  EXPECT_EQ((ticks[2] - ticks[0]) % 20ms, Clock::duration::zero());
}

TEST_F(RuntimeTest, IntervalSkipsTicksMissedWhileBusy) {
  auto ticks = run([]() -> Task<std::vector<Clock::time_point>> {
    Interval interval(10ms);
    std::vector<Clock::time_point> out;
    out.push_back(co_await interval.tick());
    co_await sleep(55ms);  // five ticks missed
    out.push_back(co_await interval.tick());  // the overdue one, at once
    out.push_back(co_await interval.tick());
    co_return out;
  }());
  EXPECT_EQ(ticks[1] - ticks[0], 10ms);
  // No burst: the next tick lies in the future of the busy spell.
  EXPECT_GE(ticks[2] - ticks[0], 55ms);
}

TEST_F(RuntimeTest, SharedPhaseIntervalsStartedApartTickTogether) {
  static constexpr auto kPeriod = 40ms;
  auto ticks = run([]() -> Task<std::vector<Clock::time_point>> {
    Interval early(kPeriod, Phase::kShared);
    const Clock::time_point started = co_await early.tick();
    co_await sleep(13ms);  // a loop that starts later, off the other's beat
    Interval late(kPeriod, Phase::kShared);
    const Clock::time_point late_started = co_await late.tick();
    std::vector<Clock::time_point> out{started, late_started};
    out.push_back(co_await early.tick());
    out.push_back(co_await late.tick());
    out.push_back(co_await late.tick());
    co_return out;
  }());
  const auto on_beat = [&](Clock::time_point t) { return t.time_since_epoch() % kPeriod == Clock::duration::zero(); };
  for (std::size_t i = 2; i < ticks.size(); ++i) EXPECT_TRUE(on_beat(ticks[i])) << i;
  // The first tick after the immediate one is half a period to one and a
  // half periods on, whenever the loop starts.
  EXPECT_GE(ticks[2] - ticks[0], kPeriod / 2);
  EXPECT_LT(ticks[2] - ticks[0], kPeriod * 3 / 2);
  EXPECT_GE(ticks[3] - ticks[1], kPeriod / 2);
  EXPECT_LT(ticks[3] - ticks[1], kPeriod * 3 / 2);
  // Then every period, on the shared beat (a loaded machine may skip one).
  EXPECT_GE(ticks[4] - ticks[3], kPeriod);
  EXPECT_EQ((ticks[4] - ticks[3]) % kPeriod, Clock::duration::zero());
}

TEST_F(RuntimeTest, SelectReturnsTheFirstAndCancelsTheOther) {
  auto probe = std::make_shared<Probe>();
  auto got = run(select(sleep_forever(probe), []() -> Task<std::string> {
    co_await sleep(5ms);
    co_return "quick";
  }()));
  ASSERT_EQ(got.index(), 1u);
  EXPECT_EQ(std::get<1>(got), "quick");
  EXPECT_TRUE(probe->dropped.load());
}

TEST_F(RuntimeTest, BlockingWorkRunsOffThePoolAndResumesTheCaller) {
  auto got = run([]() -> Task<std::pair<bool, int>> {
    auto caller = std::this_thread::get_id();
    std::thread::id worker;
    int value = co_await spawn_blocking([&] {
      worker = std::this_thread::get_id();
      return 42;
    });
    co_return std::pair{worker != caller, value};
  }());
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got.second, 42);
}

// The only worker stays busy until the started work has run: work that
// waited for a free worker would never start.
TEST(RuntimeStartBlocking, WorkStartsWhileTheCallerKeepsItsWorkerBusy) {
  Runtime rt(RuntimeOptions{.worker_threads = 1});
  auto got = rt.block_on([]() -> Task<std::pair<bool, Result<int>>> {
    std::promise<void> began;
    std::future<void> beginning = began.get_future();
    auto handle = start_blocking([&began] {
      began.set_value();
      return 42;
    });
    const bool ran_meanwhile = beginning.wait_for(10s) == std::future_status::ready;
    co_return std::pair{ran_meanwhile, co_await handle.join()};
  }());
  EXPECT_TRUE(got.first);
  ASSERT_TRUE(got.second.has_value());
  EXPECT_EQ(*got.second, 42);
}

TEST(RuntimeStartBlocking, ExceptionInTheWorkBecomesItsFailure) {
  Runtime rt(RuntimeOptions{.worker_threads = 1});
  auto handle = start_blocking([]() -> int { throw std::runtime_error("boom"); });
  auto got = rt.block_on(handle.join());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "the task failed: boom");
}

TEST(RuntimeShutdown, DestroyingTheRuntimeDropsSuspendedTasks) {
  auto probe = std::make_shared<Probe>();
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    rt.spawn(sleep_forever(probe));
    rt.block_on(probe->started.notified());
  }
  EXPECT_TRUE(probe->dropped.load());
}

// A wait that lives outside the pool (a Notify) holds its waiter until the
// process ends unless stopping the pool unwinds the task first; unwound later,
// its frame would touch a pool that is gone.
TEST(RuntimeShutdown, TasksWaitingOutsideThePoolUnwindBeforeItStops) {
  auto probe = std::make_shared<Probe>();
  auto never = std::make_shared<Notify>();
  auto wait_for_ever = [](std::shared_ptr<Probe> probe, std::shared_ptr<Notify> never) -> Task<void> {
    Guard guard{probe};
    probe->started.notify_one();
    co_await never->notified();
  };
  {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    rt.spawn(wait_for_ever(probe, never));
    rt.block_on(probe->started.notified());
  }
  EXPECT_TRUE(probe->dropped.load());
}

// Tasks started around the run time's own spawn (detached, not listed),
// waiting on a Notify that outlives the run time: stopping it cancels the
// wait, and a task that waits again regardless goes with the run time, not
// later with the Notify, when its frame would touch a pool that is gone.
TEST(RuntimeShutdown, WaitsOnANotifyThatOutlivesTheRunTimeEndWithIt) {
  auto polite = [](std::shared_ptr<Probe> probe, std::shared_ptr<Notify> n) -> Task<void> {
    Guard guard{probe};
    probe->started.notify_one();
    co_await n->notified();
  };
  auto stubborn = [](std::shared_ptr<Probe> probe, std::shared_ptr<Notify> n) -> Task<void> {
    Guard guard{probe};
    probe->started.notify_one();
    for (;;) {
      try {
        co_await n->notified();
      } catch (const boost::system::system_error&) {
      }
    }
  };
  for (bool keeps_waiting : {false, true}) {
    auto probe = std::make_shared<Probe>();
    auto outlives = std::make_shared<Notify>();
    {
      Runtime rt(RuntimeOptions{.worker_threads = 2});
      boost::asio::co_spawn(rt.executor(), keeps_waiting ? stubborn(probe, outlives) : polite(probe, outlives),
                            boost::asio::detached);
      rt.block_on(probe->started.notified());
    }
    EXPECT_TRUE(probe->dropped.load()) << (keeps_waiting ? "waiting again" : "waiting once");
    // The Notify goes on working for a run time that comes later.
    outlives->notify_one();
    Runtime later(RuntimeOptions{.worker_threads = 1});
    later.block_on(outlives->notified());
  }
}

}  // namespace
}  // namespace quor::platform::runtime
