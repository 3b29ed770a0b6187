// The engine's allocator gives freed memory back to the system from a thread
// of its own in each process, which looks again every 100 ms until nothing has
// been freed for 10 s. A page that asks the application something every few
// seconds kept that thread, in the window's process and in its web process,
// awake for good; resting after a second without work, it sleeps until memory
// is freed again and gives it back as before.
#pragma once

namespace quor::platform::shell {

// How long the allocator's thread looks again after its last work.
inline constexpr double kAllocatorRestAfterMs = 1000;

// Sets that rest for this process; false when the engine loaded here has no
// such setting (another build of it), which leaves it as it was.
bool rest_allocator_soon();

}  // namespace quor::platform::shell
