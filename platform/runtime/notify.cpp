#include "platform/runtime/notify.h"

#include <utility>
#include <vector>

#include "platform/runtime/spawn.h"

namespace quor::platform::runtime {

namespace detail {

void NotifyWaits::add(Notify* notify) {
  std::lock_guard lock(mutex_);
  live_.insert(notify);
}

void NotifyWaits::remove(Notify* notify) {
  std::lock_guard lock(mutex_);
  live_.erase(notify);
}

void NotifyWaits::cancel_all() {
  // Held throughout: a Notify being destroyed waits in remove() until this
  // is done, so none is touched after it is gone. The cancelled waits are
  // posted to their tasks, never run here.
  std::lock_guard lock(mutex_);
  for (Notify* n : live_) {
    std::lock_guard inner(n->mutex_);
    if (n->permit_) n->permit_->cancel();
  }
}

void NotifyWaits::shutdown() {
  std::vector<std::unique_ptr<Notify::Channel>> gone;
  {
    std::lock_guard lock(mutex_);
    for (Notify* n : live_) gone.push_back(n->unbind());
    live_.clear();
  }
  // Destroying the waits destroys their tasks' frames, which may free other
  // Notify objects: outside every lock.
  gone.clear();
}

}  // namespace detail

Notify::~Notify() {
  detail::NotifyWaits* waits;
  {
    std::lock_guard lock(mutex_);
    waits = waits_;
  }
  if (waits) waits->remove(this);
}

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (permit_) {
    permit_->try_send(boost::system::error_code{});
  } else {
    stored_ = true;
  }
}

void Notify::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (permit_) permit_->close();
}

Notify::Channel& Notify::bind(const Executor& waiter) {
  Executor pool = pool_executor(waiter);
  detail::NotifyWaits* added = nullptr;
  Channel* channel;
  {
    std::lock_guard lock(mutex_);
    if (!permit_) {
      permit_ = std::make_unique<Channel>(pool, 1);
      if (std::exchange(stored_, false)) permit_->try_send(boost::system::error_code{});
      if (closed_) permit_->close();
      auto& context = boost::asio::query(pool, boost::asio::execution::context);
      waits_ = added = &boost::asio::use_service<detail::NotifyWaits>(context);
    }
    channel = permit_.get();
  }
  // Listed outside the lock: the registry locks itself first, then a Notify.
  if (added) added->add(this);
  return *channel;
}

std::unique_ptr<Notify::Channel> Notify::unbind() {
  std::lock_guard lock(mutex_);
  waits_ = nullptr;
  if (permit_ && permit_->ready()) stored_ = true;
  return std::move(permit_);
}

}  // namespace quor::platform::runtime
