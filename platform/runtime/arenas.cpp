/*
 * Caps glibc's malloc arenas and trims free memory, without reporting whether either worked.
 */
#include "platform/runtime/arenas.h"

#include <malloc.h>

namespace quor::platform::runtime {

void bound_malloc_arenas() { mallopt(M_ARENA_MAX, kMostMallocArenas); }

void trim_malloc_arenas() { malloc_trim(0); }

}  // namespace quor::platform::runtime
