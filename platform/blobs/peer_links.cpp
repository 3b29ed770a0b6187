#include "platform/blobs/peer_links.h"

#include <string>
#include <utility>

#include "platform/runtime/notify.h"
#include "platform/runtime/timeout.h"

namespace quor::platform::blobs {

// One dial and the leases on what it gave.
struct PeerLinks::Shared {
  runtime::Notify dialled;  // closed once `outcome` is set
  std::optional<Result<std::shared_ptr<Link>>> outcome;  // set once, under the lock
  std::size_t users = 0;
};

namespace {

bool usable(const std::optional<Result<std::shared_ptr<Link>>>& outcome) {
  return !outcome || (*outcome && (**outcome)->is_open());
}

}  // namespace

std::shared_ptr<PeerLinks> PeerLinks::create(Dialer dialer, std::chrono::steady_clock::duration connect_timeout) {
  return std::shared_ptr<PeerLinks>(new PeerLinks(std::move(dialer), connect_timeout));
}

PeerLinks::PeerLinks(Dialer dialer, std::chrono::steady_clock::duration connect_timeout)
    : dialer_(std::move(dialer)), connect_timeout_(connect_timeout) {}

Task<Result<PeerLinks::Lease>> PeerLinks::acquire(NodeId node) {
  auto self = shared_from_this();
  std::shared_ptr<Shared> shared;
  bool dial = false;
  {
    std::lock_guard lock(mu_);
    auto& slot = peers_[node];
    // A failed dial or a connection gone since is not handed out again.
    if (!slot || (slot->outcome && !usable(slot->outcome))) {
      slot = std::make_shared<Shared>();
      dial = true;
    }
    shared = slot;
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
  } else {
    co_await shared->dialled.notified();
  }
  if (!*shared->outcome) {
    Result<Lease> failed = fail(shared->outcome->error());
    release(node, shared);
    co_return failed;
  }
  std::shared_ptr<Link> link = **shared->outcome;
  co_return Lease(std::move(self), node, std::move(shared), std::move(link));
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
  bool last = false;
  {
    std::lock_guard lock(mu_);
    last = --shared->users == 0;
    auto it = peers_.find(node);
    if (last && it != peers_.end() && it->second == shared) peers_.erase(it);
  }
  // Nobody uses it any more: close it rather than keep it alive with
  // keep-alives; the next burst dials again.
  if (last && shared->outcome && *shared->outcome) (**shared->outcome)->close();
}

PeerLinks::Lease::Lease(std::shared_ptr<PeerLinks> owner, NodeId node, std::shared_ptr<Shared> shared,
                        std::shared_ptr<Link> link)
    : owner_(std::move(owner)), node_(node), shared_(std::move(shared)), link_(std::move(link)) {}

PeerLinks::Lease::~Lease() {
  if (owner_) owner_->release(node_, shared_);
}

}  // namespace quor::platform::blobs
