// The page's files and the icons compiled into the executable.
#pragma once

#include "platform/shell/assets.h"
#include "src/context.h"

namespace quor::app {

platform::shell::Assets embedded_page();
run::Icons embedded_icons();

}  // namespace quor::app
