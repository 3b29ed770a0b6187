// The resident memory of this process, for tests and benchmarks that bound
// what an attack or a load makes a node hold.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace quor::testing {

// Bytes resident, as the kernel counts them, after the allocator has handed
// back what it kept of freed memory: that is held by nobody.
inline std::size_t resident_bytes() {
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace quor::testing
