#include "platform/shell/allocator_rest.h"

#include <dlfcn.h>

namespace quor::platform::shell {

bool rest_allocator_soon() {
  // The allocator (libpas, inside JavaScriptCore) exports its tunings as
  // plain variables; looked up by name so that an engine without this one
  // still runs.
  auto* timeout = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
  if (!timeout) return false;
  *timeout = kAllocatorRestAfterMs;
  return true;
}

}  // namespace quor::platform::shell
