// The script engine's garbage collector marks with helper threads, one per
// core up to eight, which it starts for a collection and lets end after it.
// An idle window still collects every ten or twenty seconds (the page's
// reads and the connectivity reports leave garbage), and starting seven
// threads, handing work between them and ending them costs more than marking
// a heap of a few tens of MiB; marking on the collector's own thread costs
// less in all.
#pragma once

namespace quor::platform::shell {

// The engine's setting for the number of marking threads, which it reads
// from the environment of each process when it starts.
inline constexpr const char* kGcMarkersVariable = "JSC_numberOfGCMarkers";

// Has the engine of this process, and of every web process it starts, mark
// on one thread, unless the environment already names a number. Call it
// before any thread starts: it changes the environment.
void mark_on_one_thread();

}  // namespace quor::platform::shell
