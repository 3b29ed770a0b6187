// The status commands: the status the user chooses, the idle flag the page
// reports, when other accounts were last seen, and how long the desktop has
// had no input.
#pragma once

namespace quor::commands {
class Handlers;
}

namespace quor::commands::identity {

void register_status_commands(Handlers& handlers);

}  // namespace quor::commands::identity
