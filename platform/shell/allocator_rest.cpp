#include "platform/shell/allocator_rest.h"

#include <dlfcn.h>

namespace quor::platform::shell {

bool rest_allocator_soon() {
  // The allocator (libpas, inside JavaScriptCore) exports its tunings as
  // plain variables; looked up by name so that an engine without them still
  // runs.
  auto* rest = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
  auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  if (!rest || !period) return false;
  *rest = kAllocatorRestAfterMs;
  *period = kAllocatorLookEveryMs;
  return true;
}

}  // namespace quor::platform::shell
