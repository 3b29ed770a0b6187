#include "platform/shell/script_tiers.h"

#include <jsc/jsc.h>

namespace quor::platform::shell {

bool run_scripts_on_the_interpreter() {
  // The optimising tiers are reached only through the first compiler, but
  // are named too, so that an engine which ties them apart still leaves them.
  return jsc_options_set_boolean("useBaselineJIT", FALSE) == TRUE &&
         jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE) == TRUE;
}

}  // namespace quor::platform::shell
