// The script engine compiles a function that keeps running, first to plain
// machine code and then twice more, each time more optimised, and keeps
// every tier's code and the records it needs to fall back. The page's
// scripts build views and answer events while its heavy work (video,
// speech) runs in native code and WebAssembly: the optimising tiers bought
// nothing a user could see and cost its web process 1.2 MiB with no server
// and 4 MiB with 50 servers shown. The first compiler's code and buffers
// held another 2 MiB with no server and 2.8 MiB with 50, for a first paint
// no sooner and a scroll of a channel that keeps every frame without it.
// Scripts there run on the interpreter; WebAssembly and regular expressions
// keep their compilers.
#pragma once

namespace quor::platform::shell {

// Leaves every compiler out for scripts in this process. Only before the
// process's first script engine is made: after that the engine's settings
// are sealed and changing one ends the process. False when this engine has
// no such setting, which leaves it as it was.
bool run_scripts_on_the_interpreter();

}  // namespace quor::platform::shell
