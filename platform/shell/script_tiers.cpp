#include "platform/shell/script_tiers.h"

#include <jsc/jsc.h>

namespace quor::platform::shell {

bool run_scripts_on_the_first_tiers() {
  // The third tier is reached only through the second: leaving the second
  // out leaves both.
  return jsc_options_set_boolean(JSC_OPTIONS_USE_DFG, FALSE) == TRUE;
}

}  // namespace quor::platform::shell
