#include "platform/blobs/peer_links.h"

#include <string>
#include <utility>

#include "platform/runtime/notify.h"
#include "platform/runtime/spawn.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {

// One dial and the leases on what it gave.
struct PeerLinks::Shared {
  runtime::Notify dialled;  // closed once `outcome` is set
  std::optional<Result<std::shared_ptr<Link>>> outcome;  // set once, under the lock
  std::size_t users = 0;
  runtime::Clock::time_point idle_since;  // when `users` last fell to zero
  bool sweeping = false;                  // a sweep waits on this connection
};

namespace {

bool usable(const std::optional<Result<std::shared_ptr<Link>>>& outcome) {
  return !outcome || (*outcome && (**outcome)->is_open());
}

}  // namespace

std::shared_ptr<PeerLinks> PeerLinks::create(Dialer dialer, std::chrono::steady_clock::duration connect_timeout,
                                             std::chrono::steady_clock::duration linger) {
  return std::shared_ptr<PeerLinks>(new PeerLinks(std::move(dialer), connect_timeout, linger));
}

PeerLinks::PeerLinks(Dialer dialer, std::chrono::steady_clock::duration connect_timeout,
                     std::chrono::steady_clock::duration linger)
    : dialer_(std::move(dialer)), connect_timeout_(connect_timeout), linger_(linger) {}

// Every lease holds its PeerLinks, so what is left here is idle.
PeerLinks::~PeerLinks() {
  for (auto& [node, shared] : peers_) {
    if (shared->outcome && *shared->outcome) (**shared->outcome)->close();
  }
}

Task<Result<PeerLinks::Lease>> PeerLinks::acquire(NodeId node) {
  auto self = shared_from_this();
  auto ex = co_await runtime::current_executor();
  std::shared_ptr<Shared> shared;
  bool dial = false;
  bool settled = false;
  {
    std::lock_guard lock(mu_);
    if (!executor_) executor_ = runtime::pool_executor(ex);
    auto& slot = peers_[node];
    // A failed dial or a connection gone since is not handed out again.
    if (!slot || (slot->outcome && !usable(slot->outcome))) {
      slot = std::make_shared<Shared>();
      dial = true;
    }
    shared = slot;
    settled = shared->outcome.has_value();
    ++shared->users;
  }
  if (dial) {
    // Whoever waits on this dial must wake even if this task is aborted
    // halfway through it.
    struct Wake {
      PeerLinks& links;
      Shared& s;
      ~Wake() { links.settle(s, fail("the connection attempt was abandoned")); }
    } wake{*this, *shared};
    auto dialled = co_await runtime::timeout(connect_timeout_, dialer_(node));
    settle(*shared, dialled ? std::move(*dialled) : Result<std::shared_ptr<Link>>(fail("connecting took too long")));
  } else if (!settled) {
    // Waiting on a dial that is over would still cost a trip through the
    // notification's queue and back, for every fetch on an open link.
    co_await shared->dialled.notified();
  }
  if (!*shared->outcome) {
    Result<Lease> failed = fail(shared->outcome->error());
    release(node, shared);
    co_return failed;
  }
  std::shared_ptr<Link> link = **shared->outcome;
  co_return Lease(std::move(self), node, std::move(shared), std::move(link), !dial);
}

void PeerLinks::settle(Shared& shared, Result<std::shared_ptr<Link>> outcome) {
  {
    std::lock_guard lock(mu_);
    if (shared.outcome) return;
    shared.outcome.emplace(std::move(outcome));
  }
  shared.dialled.close();
}

void PeerLinks::release(const NodeId& node, const std::shared_ptr<Shared>& shared) {
  bool close = false;
  bool sweep_now = false;
  {
    std::lock_guard lock(mu_);
    if (--shared->users > 0) return;
    auto it = peers_.find(node);
    const bool listed = it != peers_.end() && it->second == shared;
    const bool keep = listed && linger_ > std::chrono::steady_clock::duration::zero() && executor_ &&
                      shared->outcome && *shared->outcome;
    if (keep) {
      shared->idle_since = runtime::Clock::now();
      sweep_now = !std::exchange(shared->sweeping, true);
    } else {
      if (listed) peers_.erase(it);
      close = true;
    }
  }
  if (sweep_now) runtime::spawn(*executor_, sweep(weak_from_this(), node, shared));
  if (close && shared->outcome && *shared->outcome) (**shared->outcome)->close();
}

// One sweep per idle connection at a time: a use meanwhile ends it, and the
// next release starts another.
Task<void> PeerLinks::sweep(std::weak_ptr<PeerLinks> owner, NodeId node, std::shared_ptr<Shared> shared) {
  runtime::Clock::time_point due;
  {
    auto links = owner.lock();
    if (!links) co_return;
    std::lock_guard lock(links->mu_);
    due = shared->idle_since + links->linger_;
  }
  for (;;) {
    co_await runtime::sleep_until(due);
    auto links = owner.lock();
    if (!links) co_return;  // its end closed what was idle
    {
      std::lock_guard lock(links->mu_);
      if (shared->users > 0) {
        shared->sweeping = false;
        co_return;
      }
      due = shared->idle_since + links->linger_;
      if (due > runtime::Clock::now()) continue;
      auto it = links->peers_.find(node);
      if (it != links->peers_.end() && it->second == shared) links->peers_.erase(it);
      shared->sweeping = false;
    }
    (**shared->outcome)->close();
    co_return;
  }
}

void PeerLinks::forget(const NodeId& node, const std::shared_ptr<Shared>& shared) {
  {
    std::lock_guard lock(mu_);
    auto it = peers_.find(node);
    if (it != peers_.end() && it->second == shared) peers_.erase(it);
  }
  if (shared->outcome && *shared->outcome) (**shared->outcome)->close();
}

PeerLinks::Lease::Lease(std::shared_ptr<PeerLinks> owner, NodeId node, std::shared_ptr<Shared> shared,
                        std::shared_ptr<Link> link, bool reused)
    : owner_(std::move(owner)), node_(node), shared_(std::move(shared)), link_(std::move(link)), reused_(reused) {}

void PeerLinks::Lease::discard() {
  if (owner_) owner_->forget(node_, shared_);
}

PeerLinks::Lease::~Lease() {
  if (owner_) owner_->release(node_, shared_);
}

}  // namespace quor::platform::blobs
