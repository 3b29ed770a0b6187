// How many malloc arenas the process's threads share. glibc gives each
// thread that allocates while the others hold theirs an arena of its own,
// up to eight per core, and what one thread frees stays resident in its
// arena for that thread alone; the run time's pools and the libraries'
// threads make dozens of them, each holding its share.
#pragma once

namespace quor::platform::runtime {

// Enough that the task pool's threads seldom wait for one another's
// allocations (each thread's small blocks come from its own cache first).
inline constexpr int kMostMallocArenas = 4;

// Call first in main, before any other thread has allocated: glibc reads the
// bound when a second arena is first needed.
void bound_malloc_arenas();

// Gives back to the system the whole pages that lie free inside malloc's
// arenas: free() returns only what is free at an arena's top, so a start
// that allocated a lot and freed most of it keeps the pages between the
// blocks still in use.
void trim_malloc_arenas();

}  // namespace quor::platform::runtime
