#include "platform/docs/ingest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/docs/store.h"
#include "platform/runtime/condition.h"

namespace quor::platform::docs {
namespace {

// Signature checks are pure computation: one thread per core, apart from the
// blocking pool so a long sync never delays file or key work.
boost::asio::thread_pool& check_pool() {
  static boost::asio::thread_pool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return pool;
}

// Storing waits on the disk much of its time: on a thread of its own it
// leaves every core of the checking pool to the checks meanwhile. One thread
// is enough, as the database takes one writer at a time.
boost::asio::thread_pool& store_pool() {
  static boost::asio::thread_pool pool(1);
  return pool;
}

}  // namespace

struct Ingest::State {
  explicit State(std::shared_ptr<Store> s) : store(std::move(s)) {}

  // A batch that went through its checks: the entries up to the first that
  // failed, and that failure.
  struct Checked {
    std::vector<SignedEntry> entries;
    std::optional<Error> refused;
  };

  std::shared_ptr<Store> store;
  std::mutex mu;
  runtime::Condition changed;
  // Batches are numbered as handed over and stored in that order.
  std::uint64_t next_batch = 0;
  std::uint64_t next_to_store = 0;
  std::map<std::uint64_t, Checked> checked;
  bool storing = false;      // the storing job is posted or running
  std::size_t pending = 0;           // entries handed over, not yet stored
  std::vector<SignedEntry> stored;   // stored, not yet reported
  std::optional<Error> failure;
  // The owner went away: jobs still queued or running stop at once.
  std::atomic<bool> dropped = false;
  std::size_t jobs = 0;  // on either pool, queued or running
  std::condition_variable idle;

  // A job checks a batch on the checking pool, then has what is due stored.
  static void run_check(std::shared_ptr<State> self, std::uint64_t batch, std::vector<SignedEntry> entries) {
    if (!self->dropped) {
      self->check(batch, std::move(entries));
      schedule_store(self);
    }
    leave(std::move(self));
  }

  // Starts the storing job unless it runs already or nothing is due.
  static void schedule_store(const std::shared_ptr<State>& self) {
    {
      std::lock_guard lock(self->mu);
      if (self->storing || !self->store_due()) return;
      self->storing = true;
      ++self->jobs;
    }
    boost::asio::post(store_pool(), [self]() mutable {
      self->store_ready();
      leave(std::move(self));
    });
  }

  // A job lets go of the state before it counts itself out, so the state
  // always ends with its owner, never on a pool.
  static void leave(std::shared_ptr<State> self) {
    State* state = self.get();
    self.reset();
    std::lock_guard lock(state->mu);
    if (--state->jobs == 0) state->idle.notify_all();
  }

  // Under the lock: the next batch in order is checked. It is stored as soon
  // as the storing thread is free, with every batch checked after it in
  // order: while one transaction runs, the next ones gather, so a round's
  // first entries are shown while the rest are still checked, and a long
  // sync still commits in large transactions.
  bool store_due() const {
    return !dropped && !failure && !checked.empty() && checked.begin()->first == next_to_store;
  }

  void check(std::uint64_t batch, std::vector<SignedEntry> entries) {
    Checked out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (dropped) return;
      if (auto verified = entries[i].verify(); !verified) {
        out.refused = verified.error();
        entries.resize(i);
        break;
      }
    }
    out.entries = std::move(entries);
    {
      std::lock_guard lock(mu);
      checked.emplace(batch, std::move(out));
    }
  }

  // The storing job: stores the checked batches whose turn has come until
  // none is due.
  void store_ready() {
    for (;;) {
      std::vector<SignedEntry> run;
      std::size_t taken = 0;
      std::optional<Error> refused;
      {
        std::lock_guard lock(mu);
        if (!store_due()) {
          storing = false;
          return;
        }
        for (auto it = checked.begin(); it != checked.end() && it->first == next_to_store;
             it = checked.erase(it), ++next_to_store) {
          taken += it->second.entries.size();
          if (run.empty()) {
            run = std::move(it->second.entries);
          } else {
            std::move(it->second.entries.begin(), it->second.entries.end(), std::back_inserter(run));
          }
          if (it->second.refused) {
            refused = std::move(it->second.refused);
            checked.erase(it);
            break;
          }
        }
      }
      InsertBatch batch = store->insert_checked(run);
      {
        std::lock_guard lock(mu);
        pending -= std::min(pending, taken);
        for (std::size_t i = 0; i < batch.outcomes.size(); ++i) {
          if (batch.outcomes[i] == InsertOutcome::kInserted) stored.push_back(std::move(run[i]));
        }
        if (!batch.stopped) {
          failure = batch.stopped.error();
        } else if (refused) {
          failure = std::move(refused);
        }
      }
      changed.notify_all();
    }
  }
};

Ingest::Ingest(std::shared_ptr<Store> store) : state_(std::make_shared<State>(std::move(store))) {}

Ingest::~Ingest() {
  // No job may outlive its owner: one that ran on after the process began to
  // exit would touch what is already gone. Dropped jobs end within one check.
  std::unique_lock lock(state_->mu);
  state_->dropped = true;
  state_->checked.clear();
  state_->idle.wait(lock, [&] { return state_->jobs == 0; });
}

namespace {

// Reports what was stored since the last report; gives the failure, if any,
// and whether the caller may go on (`ready`) or must wait.
struct Progress {
  std::vector<SignedEntry> stored;
  std::optional<Error> failure;
  std::optional<runtime::Condition::Waiter> wait;
};

}  // namespace

runtime::Task<Status> Ingest::add(std::vector<SignedEntry> entries, const OnInsert& on_insert) {
  const std::shared_ptr<State> state = state_;
  for (;;) {
    Progress progress;
    {
      std::lock_guard lock(state->mu);
      progress.stored.swap(state->stored);
      progress.failure = state->failure;
      if (!progress.failure && state->pending >= kMaxPending) progress.wait = state->changed.subscribe();
      if (!progress.failure && !progress.wait && !entries.empty()) {
        state->pending += entries.size();
        for (std::size_t from = 0; from < entries.size(); from += kCheckBatch) {
          std::size_t to = std::min(entries.size(), from + kCheckBatch);
          std::vector<SignedEntry> batch(std::make_move_iterator(entries.begin() + from),
                                         std::make_move_iterator(entries.begin() + to));
          ++state->jobs;
          boost::asio::post(check_pool(), [state, n = state->next_batch++, batch = std::move(batch)]() mutable {
            State::run_check(std::move(state), n, std::move(batch));
          });
        }
      }
    }
    if (on_insert) {
      for (const SignedEntry& e : progress.stored) on_insert(e);
    }
    if (progress.failure) co_return fail(*progress.failure);
    if (!progress.wait) co_return ok();
    co_await progress.wait->wait();
  }
}

runtime::Task<Status> Ingest::finish(const OnInsert& on_insert) {
  const std::shared_ptr<State> state = state_;
  for (;;) {
    Progress progress;
    {
      std::lock_guard lock(state->mu);
      progress.stored.swap(state->stored);
      progress.failure = state->failure;
      if (!progress.failure && state->pending > 0) progress.wait = state->changed.subscribe();
    }
    if (on_insert) {
      for (const SignedEntry& e : progress.stored) on_insert(e);
    }
    if (progress.failure) co_return fail(*progress.failure);
    if (!progress.wait) co_return ok();
    co_await progress.wait->wait();
  }
}

}  // namespace quor::platform::docs
