#include "platform/shell/gc_markers.h"

#include <cstdlib>

namespace quor::platform::shell {

void mark_on_one_thread() {
  // Web processes inherit the window's environment; a value already set
  // (someone tuning the engine by hand) is kept.
  ::setenv(kGcMarkersVariable, "1", 0);
}

}  // namespace quor::platform::shell
