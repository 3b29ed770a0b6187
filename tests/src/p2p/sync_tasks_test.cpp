/*
 * Exercises the per-key bookkeeping of sync tasks in one application state, and the peer and
 * presence data kept beside it. A key is claimed first, a guard for that claim moves into the
 * task, and the task's abort handle is registered once it has been spawned. The guard frees the
 * key when the task ends, while a stop frees it at once and aborts the task. Because ending,
 * stopping and registering can happen in different orders, several tests force one particular
 * order. The later tests check what a stop forgets and what the peer setters return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/gossip/gossip.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timeout.h"
#include "src/p2p/state/state.h"
#include "tests/support/state/app_state.h"

namespace quor::p2p::state {
namespace {

using namespace std::chrono_literals;
namespace runtime = platform::runtime;
using quor::testing::make_state;
using quor::testing::TempDir;

// Sets its flag when destroyed: shows that an aborted task unwound.
struct Sentinel {
  std::shared_ptr<std::atomic<bool>> dropped;
  // Moving empties the source's pointer, so the temporaries passed on the way into the task do not
  // set the flag when they die. The declared move also rules out copies, which leaves one holder
  // whose end counts.
  Sentinel(Sentinel&&) = default;
  explicit Sentinel(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
  ~Sentinel() {
    if (dropped) dropped->store(true);
  }
};

// Both objects are taken by value so that they live in the coroutine's own frame until it finishes
// or is destroyed by an abort. References would dangle once the caller's temporaries were gone.
runtime::Task<void> run_for([[maybe_unused]] SyncTaskGuard guard, [[maybe_unused]] Sentinel sentinel,
                            std::chrono::milliseconds how_long) {
  co_await runtime::sleep(how_long);
}

// Sleeps on the test's own thread, which is harmless because the tasks run on the runtime's
// workers. The condition is tried before the deadline is looked at, so it is checked at least
// once.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SyncTasksTest : public ::testing::Test {
 protected:
  // Claims, spawns a task that holds the guard for `how_long`, registers.
  std::shared_ptr<std::atomic<bool>> spawn(const std::string& key, std::chrono::milliseconds how_long = 1h) {
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(state_->claim_sync_task(key)) << key;
    // The guard is made after the claim, because it stands for that claim. With the default of one
    // hour the task does not end by itself during a test, so a set flag means it was aborted.
    auto task = rt_.spawn(run_for(state_->sync_task_guard(key), Sentinel(dropped), how_long));
    state_->register_sync_task(key, task.abort_handle());
    return dropped;
  }

  // Members are destroyed in reverse order: the state goes before the directory it was made in,
  // and the runtime goes last.
  runtime::Runtime rt_{runtime::RuntimeOptions{.worker_threads = 2}};
  TempDir dir_;
  std::shared_ptr<AppState> state_ = make_state(dir_.path());
};

TEST_F(SyncTasksTest, AKeyIsClaimedOnceUntilReleased) {
  EXPECT_TRUE(state_->claim_sync_task("k"));
  EXPECT_FALSE(state_->claim_sync_task("k"));
  state_->release_sync_task("k");
  EXPECT_TRUE(state_->claim_sync_task("k"));
}

TEST_F(SyncTasksTest, ATaskThatEndsReleasesItsKey) {
  auto dropped = spawn("k", 1ms);
  ASSERT_TRUE(eventually([&] { return !state_->sync_task_claimed("k"); }));
  EXPECT_TRUE(dropped->load());
  EXPECT_TRUE(state_->claim_sync_task("k"));
}

TEST_F(SyncTasksTest, ATaskThatEndedBeforeRegistrationLeavesTheKeyFree) {
  ASSERT_TRUE(state_->claim_sync_task("k"));
  auto task = rt_.spawn(run_for(state_->sync_task_guard("k"), Sentinel(nullptr), 0ms));
  // Waiting for the task to finish makes sure that its guard has released the key before the
  // handle is registered.
  ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
  EXPECT_FALSE(state_->sync_task_claimed("k"));
  // A late registration must not bring the claim back, or the key would stay taken with no task
  // left to free it.
  state_->register_sync_task("k", task.abort_handle());
  EXPECT_FALSE(state_->sync_task_claimed("k"));
}

TEST_F(SyncTasksTest, RegisteringAfterAStopAbortsTheNewTask) {
  ASSERT_TRUE(state_->claim_sync_task("ns"));
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto task = rt_.spawn(run_for(state_->sync_task_guard("ns"), Sentinel(dropped), 1h));
  // No handle is registered yet, so this stop can only drop the claim. The registration that
  // follows has to notice that and abort the task itself.
  state_->stop_sync_task("ns");
  state_->register_sync_task("ns", task.abort_handle());
  EXPECT_TRUE(eventually([&] { return dropped->load(); }));
  EXPECT_FALSE(state_->sync_task_claimed("ns"));
}

TEST_F(SyncTasksTest, StopAbortsTheServersThreeTasksAndNoOthers) {
  const std::string ns = "server";
  auto message = spawn(ns);
  auto presence = spawn(presence_task_key(ns));
  auto content = spawn(content_task_key(ns));
  // This key is not derived from `ns`, so stopping the server must leave its task running and its
  // claim in place.
  auto other = spawn("dm-half");
  state_->stop_sync_task(ns);
  // Each aborted task unwinds, so what it held is destroyed.
  EXPECT_TRUE(eventually([&] { return message->load() && presence->load() && content->load(); }));
  EXPECT_FALSE(state_->sync_task_claimed(ns));
  EXPECT_FALSE(state_->sync_task_claimed(presence_task_key(ns)));
  EXPECT_FALSE(state_->sync_task_claimed(content_task_key(ns)));
  EXPECT_TRUE(state_->sync_task_claimed("dm-half"));
  EXPECT_FALSE(other->load());
  state_->stop_sync_task("dm-half");
  EXPECT_TRUE(eventually([&] { return other->load(); }));
}

// A guard has to release only the claim it was made for. If it went by the key alone, the stopped
// task's end would free the new task's claim and a further start would run beside it.
TEST_F(SyncTasksTest, AStoppedTasksLateEndDoesNotFreeANewClaim) {
  ASSERT_TRUE(state_->claim_sync_task("k"));
  // The optional lets the test choose the moment the guard is destroyed, in place of a real task
  // that unwinds late.
  std::optional<SyncTaskGuard> old_guard(state_->sync_task_guard("k"));
  state_->stop_sync_task("k");
  ASSERT_TRUE(state_->claim_sync_task("k"));  // a new task starts
  old_guard.reset();                          // the stopped one ends now
  EXPECT_TRUE(state_->sync_task_claimed("k"));
  EXPECT_FALSE(state_->claim_sync_task("k"));
}

TEST_F(SyncTasksTest, AGuardOutlivingTheStateReleasesNothing) {
  ASSERT_TRUE(state_->claim_sync_task("k"));
  auto guard = std::make_unique<SyncTaskGuard>(state_->sync_task_guard("k"));
  state_.reset();
  guard.reset();  // must not touch the freed state
  // There is no value left to compare: the test passes if destroying the guard does no harm.
  SUCCEED();
}

// The key is never claimed here, so clearing peers and presence cannot depend on finding a task to
// abort.
TEST_F(SyncTasksTest, StopForgetsPeersAndPresenceEvenWithoutTasks) {
  const std::string ns = "server";
  state_->add_namespace_peer(ns, "peer");
  core::claim::Claim claim;
  claim.account = "a";
  claim.device_cert.device = "d";
  claim.issued_at = 1;
  state_->remember_presence(ns, claim);
  state_->stop_sync_task(ns);
  EXPECT_EQ(state_->namespace_peer_count(ns), 0u);
  EXPECT_FALSE(state_->device_presence(ns, "d"));
}

TEST_F(SyncTasksTest, PresenceSendersKeepTheLatestUntilClearedOrStopped) {
  using platform::gossip::Gossip;
  auto gossip = Gossip::start(rt_.executor(), core::crypto::SigningKey::generate().public_key(), nullptr);
  platform::gossip::TopicId t1{}, t2{};
  // The topics differ in their first byte, which lets `topic()` tell below which of the two
  // senders is stored.
  t1[0] = 1;
  t2[0] = 2;
  auto first = gossip->subscribe(t1, {});
  auto second = gossip->subscribe(t2, {});
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(state_->presence_sender("ns"));
  state_->set_presence_sender("ns", first->sender);
  state_->set_presence_sender("ns", second->sender);
  EXPECT_EQ(state_->presence_sender("ns")->topic(), t2);
  state_->clear_presence_sender("ns");
  EXPECT_FALSE(state_->presence_sender("ns"));
  // A sender is stored again so that the stop has something to clear.
  state_->set_presence_sender("ns", first->sender);
  state_->stop_sync_task("ns");
  EXPECT_FALSE(state_->presence_sender("ns"));
  gossip->shutdown();
}

// The results tell whether the set changed: adding a peer already there and removing one that is
// absent both give false. With p and q added the count is 2, and removing both leaves an empty
// set.
TEST_F(SyncTasksTest, NamespacePeers) {
  EXPECT_FALSE(state_->remove_namespace_peer("ns", "p"));  // no set yet
  EXPECT_TRUE(state_->add_namespace_peer("ns", "p"));
  EXPECT_FALSE(state_->add_namespace_peer("ns", "p"));
  EXPECT_TRUE(state_->add_namespace_peer("ns", "q"));
  EXPECT_EQ(state_->namespace_peer_count("ns"), 2u);
  EXPECT_FALSE(state_->remove_namespace_peer("ns", "r"));
  EXPECT_TRUE(state_->remove_namespace_peer("ns", "p"));
  EXPECT_TRUE(state_->remove_namespace_peer("ns", "q"));
  EXPECT_TRUE(state_->namespace_peer_ids("ns").empty());
  EXPECT_EQ(state_->namespace_peer_count("ns"), 0u);
  state_->add_namespace_peer("ns", "p");
  state_->reset_namespace_peers("ns");
  EXPECT_EQ(state_->namespace_peer_count("ns"), 0u);
}

TEST_F(SyncTasksTest, HostPeersAreStoredSortedWithoutRepeats) {
  using V = std::vector<std::string>;
  EXPECT_FALSE(state_->set_host_peers("ns", {}));  // nothing stored, nothing to remove
  // The result tells whether the stored list changed once sorted and freed of repeats. {b, a, a}
  // is stored as {a, b}, so {a, b, b} below comes to the same list and gives false.
  EXPECT_TRUE(state_->set_host_peers("ns", {"b", "a", "a"}));
  EXPECT_EQ(state_->host_peer_ids("ns"), (V{"a", "b"}));
  EXPECT_FALSE(state_->set_host_peers("ns", {"a", "b", "b"}));
  EXPECT_TRUE(state_->set_host_peers("ns", {"c"}));
  EXPECT_EQ(state_->host_peer_ids("ns"), (V{"c"}));
  // An empty list removes what was stored, which counts as a change here because {c} was there.
  EXPECT_TRUE(state_->set_host_peers("ns", {}));
  EXPECT_TRUE(state_->host_peer_ids("ns").empty());
  EXPECT_TRUE(state_->host_peer_ids("other").empty());
}

}  // namespace
}  // namespace quor::p2p::state
