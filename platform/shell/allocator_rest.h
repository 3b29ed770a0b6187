// The engine's allocator gives freed memory back to the system from a thread
// of its own in each process, which looks again every 100 ms until nothing has
// been freed for 10 s. A page that asks the application something every few
// seconds kept that thread, in the window's process and in its web process,
// awake for good. Resting after a second without work, it sleeps until memory
// is freed again; looking once a second while it works, each of the page's
// reads costs it a few looks instead of ten or more. Memory freed goes back to
// the system at most a second later than before.
#pragma once

namespace quor::platform::shell {

// How long the allocator's thread looks again after its last work.
inline constexpr double kAllocatorRestAfterMs = 1000;
// How often it looks while there is work.
inline constexpr double kAllocatorLookEveryMs = 1000;

// Sets both for this process; false when the engine loaded here has no such
// settings (another build of it), which leaves it as it was.
bool rest_allocator_soon();

}  // namespace quor::platform::shell
