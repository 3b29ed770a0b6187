// Code and read-only data stay mapped, page by page, once touched: the start
// runs code scattered over the whole program and its libraries, and the
// kernel maps the neighbours of every page it faults in, so an idle Quor kept
// some 12 MiB of a 22 MB program resident that only the start had needed,
// and megabytes of the libraries only it loads (TLS, SQLite, logging, voice
// processing), which count against it alone. Mapped code is also what the
// kernel reclaims last. Dropping those mappings once the start is over
// leaves resident what runs from then on; the pages stay in the page cache,
// so the next touch is a minor fault, not a read.
#pragma once

#include <chrono>
#include <cstddef>

namespace quor::platform::runtime {

// Long enough after the start's own work (the page's first reads, the first
// sync of each server, the search warm-up) on a loaded machine.
inline constexpr std::chrono::seconds kStartCodeReleaseAfter{15};

// Unmaps the resident pages of the segments, of the executable and of every
// library loaded, that are never written (code, read-only data, unwind
// tables); they fault back in when next run. Segments with written pages
// (relocated data, variables, the code of an object relocated in place) are
// left alone. Answers how many bytes the released ranges span.
std::size_t release_start_code();

}  // namespace quor::platform::runtime
