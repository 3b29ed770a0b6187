// Waits for the first of two operations; the other is cancelled and dropped.
#pragma once

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/runtime/task.h"

namespace quor::platform::runtime {

// index 0: `a` finished first; index 1: `b`. A void operation gives
// std::monostate in its slot.
template <class A, class B>
auto select(Task<A> a, Task<B> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  return std::move(a) || std::move(b);
}

}  // namespace quor::platform::runtime
