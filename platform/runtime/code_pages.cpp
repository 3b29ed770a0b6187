#include "platform/runtime/code_pages.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quor::platform::runtime {
namespace {

// The kernel's own object in every process: its pages are the kernel's, not a file's.
bool is_vdso(const dl_phdr_info* info) {
  const auto image = static_cast<std::uintptr_t>(::getauxval(AT_SYSINFO_EHDR));
  if (image == 0) return false;
  const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image);
  return reinterpret_cast<std::uintptr_t>(info->dlpi_phdr) == image + header->e_phoff;
}

// An object relocated inside its read-only segments: the loader wrote those
// pages, so they are no longer the file's and must stay.
bool has_text_relocations(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_DYNAMIC) continue;
    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + segment.p_vaddr); d->d_tag != DT_NULL;
         ++d) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

int release_segments(dl_phdr_info* info, std::size_t, void* data) {
  auto& released = *static_cast<std::size_t*>(data);
  if (is_vdso(info) || has_text_relocations(info)) return 0;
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
  return 0;
}

}  // namespace

std::size_t release_start_code() {
  std::size_t released = 0;
  ::dl_iterate_phdr(release_segments, &released);
  return released;
}

}  // namespace quor::platform::runtime
