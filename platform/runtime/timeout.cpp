#include "platform/runtime/timeout.h"

namespace quor::platform::runtime {

Task<void> sleep_until(Clock::time_point deadline) {
  boost::asio::steady_timer timer(co_await current_executor(), deadline);
  co_await timer.async_wait(use_task);
}

Task<void> sleep(Clock::duration duration) {
  auto deadline = detail::deadline_after(duration);
  if (!deadline) deadline = Clock::time_point::max();
  return sleep_until(*deadline);
}

}  // namespace quor::platform::runtime
