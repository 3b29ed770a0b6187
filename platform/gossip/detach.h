// Starts a background task that never runs inline in the caller: the task
// may take locks its caller holds, so it is always queued first.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "platform/runtime/task.h"

namespace quor::platform::gossip {

// `make_task` is a callable returning runtime::Task<void>; it is kept alive
// for the whole run of the task it returns.
template <class F>
void detach(const runtime::Executor& executor, F make_task) {
  boost::asio::post(executor, [executor, make_task = std::move(make_task)]() mutable {
    boost::asio::co_spawn(executor, std::move(make_task), boost::asio::detached);
  });
}

}  // namespace quor::platform::gossip
