#include "platform/runtime/code_pages.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quor::platform::runtime {
namespace {

int release_segments(dl_phdr_info* info, std::size_t, void* data) {
  auto& released = *static_cast<std::size_t*>(data);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    // Inward to whole pages: a page the segment shares with a neighbour may
    // be that neighbour's written one.
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + segment.p_filesz) & ~(page - 1);
    if (end <= first) continue;
    // A private mapping of a file that was never written: its pages come
    // back from the file unchanged.
    if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0) released += end - first;
  }
  return 1;  // the executable comes first; the libraries are shared, not ours
}

}  // namespace

std::size_t release_start_code() {
  std::size_t released = 0;
  ::dl_iterate_phdr(release_segments, &released);
  return released;
}

}  // namespace quor::platform::runtime
