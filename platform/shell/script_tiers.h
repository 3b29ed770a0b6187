// The script engine compiles a function that keeps running, first to plain
// machine code and then twice more, each time more optimised, and keeps
// every tier's code and the records it needs to fall back. The page's
// scripts build views and answer events while its heavy work (video,
// speech) runs in native code and WebAssembly: the optimising tiers bought
// nothing a user could see and cost its web process 1.2 MiB with no server
// and 4 MiB with 50 servers shown. The first compiler, taking a function
// after 500 runs, kept code and buffers for much the start alone ran; after
// 20,000 a window showing 50 servers holds 2.5 MiB less and draws a message
// that arrives as soon as before. (The interpreter alone held
// 3.1 MiB less but drew such a message 3 ms later, a frame late at the 95th
// percentile.) WebAssembly and regular expressions keep all their compilers.
#pragma once

namespace quor::platform::shell {

// How much a function runs (calls and loop turns, in the engine's count)
// before the first compiler takes it; the engine's own is 500 (100 for a
// function that loops at its first run).
inline constexpr int kCompileScriptsAfter = 20000;

// Leaves the optimising tiers out for scripts in this process and has the
// first compiler wait for kCompileScriptsAfter. Only before the process's
// first script engine is made: after that the engine's settings are sealed
// and changing one ends the process. False when this engine has no such
// settings, which leaves it as it was.
bool compile_only_hot_scripts();

}  // namespace quor::platform::shell
