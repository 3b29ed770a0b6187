// The script engine compiles a function that keeps running a second and a
// third time, each time more optimised, and keeps every tier's code and the
// records it needs to fall back. For the page, whose scripts build views and
// answer events while its heavy work (video, speech) runs in native code and
// WebAssembly, the optimising tiers bought nothing a user could see and cost
// its web process 1.2 MiB with no server and 4 MiB with 50 servers shown.
// Scripts there run on the interpreter and the first compiler; WebAssembly
// keeps all of its own tiers.
#pragma once

namespace quor::platform::shell {

// Leaves the optimising tiers out for scripts in this process. Only before
// the process's first script engine is made: after that the engine's
// settings are sealed and changing one ends the process. False when this
// engine has no such setting, which leaves it as it was.
bool run_scripts_on_the_first_tiers();

}  // namespace quor::platform::shell
