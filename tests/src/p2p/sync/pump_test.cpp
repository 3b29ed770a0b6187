// A task's ticks from the node's beat: only while something waits, and never
// more than one in the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>

#include "platform/runtime/beat.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/sync/pump.h"

namespace quor::p2p::sync {
namespace {

namespace runtime = platform::runtime;
using namespace std::chrono_literals;

class PumpTest : public ::testing::Test {
 protected:
  static constexpr auto kPeriod = 20ms;

  // Waits, on the test's thread, until `n` more instants of the beat passed.
  void instants(int n) {
    const int until = seen->load() + n;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (seen->load() < until && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
    ASSERT_GE(seen->load(), until);
  }
  // The next item within a short wait, or none.
  std::optional<PumpItem> next_soon() {
    auto got = rt.block_on(runtime::timeout(100ms, pump.next()));
    if (!got) return std::nullopt;
    return *std::move(*got);
  }

  runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
  runtime::Sender<platform::docs::LiveEvent> events_in;
  EventPump pump = [&] {
    auto [in, out] = runtime::unbounded_channel<platform::docs::LiveEvent>();
    events_in = std::move(in);
    return spawn_event_pump(rt.executor(), std::move(out));
  }();
  // Joined first: it runs first in each pass and counts the instants.
  std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
  runtime::Beat::Registration counting = runtime::Beat::join(rt.executor(), kPeriod, [s = seen] { ++*s; });
};

TEST_F(PumpTest, BeatTicksComeOnlyWhileSomethingWaitsAndNeverPileUp) {
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  const runtime::Beat::Registration ticks = pump.ticks_while(kPeriod, waiting);
  ASSERT_NO_FATAL_FAILURE(instants(3));
  EXPECT_FALSE(next_soon()) << "a tick with nothing waiting";

  waiting->store(true);
  ASSERT_NO_FATAL_FAILURE(instants(4));
  waiting->store(false);
  // The pass that may have read the flag before it was cleared is over.
  ASSERT_NO_FATAL_FAILURE(instants(2));
  auto first = next_soon();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<Tick>(*first));
  EXPECT_FALSE(next_soon()) << "ticks piled up while the task was busy";
}

TEST_F(PumpTest, EventsFlowAndTicksStopOnceTheRegistrationIsDropped) {
  auto waiting = std::make_shared<std::atomic<bool>>(true);
  {
    const runtime::Beat::Registration ticks = pump.ticks_while(kPeriod, waiting);
    ASSERT_NO_FATAL_FAILURE(instants(2));
  }
  ASSERT_NO_FATAL_FAILURE(instants(1));
  auto tick = next_soon();
  ASSERT_TRUE(tick);
  EXPECT_TRUE(std::holds_alternative<Tick>(*tick));
  platform::docs::LiveEvent event;
  event.kind = platform::docs::LiveEvent::Kind::kPendingContentReady;
  ASSERT_FALSE(events_in.try_send(event));
  auto got = next_soon();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<platform::docs::LiveEvent>(*got));
  ASSERT_NO_FATAL_FAILURE(instants(2));
  EXPECT_FALSE(next_soon()) << "a tick after the registration was dropped";
}

}  // namespace
}  // namespace quor::p2p::sync
