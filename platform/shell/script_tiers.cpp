#include "platform/shell/script_tiers.h"

#include <jsc/jsc.h>

namespace quor::platform::shell {

bool compile_only_hot_scripts() {
  // The third tier is reached only through the second: leaving the second
  // out leaves both. A function the engine marks to compile soon (one that
  // loops at its first run) waits as long as any other.
  return jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE) == TRUE &&
         jsc_options_set_int("thresholdForJITAfterWarmUp", kCompileScriptsAfter) == TRUE &&
         jsc_options_set_int("thresholdForJITSoon", kCompileScriptsAfter) == TRUE;
}

}  // namespace quor::platform::shell
