#include "platform/runtime/code_pages.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor::platform::runtime {
namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// This program's segments with the given writability, as the loader placed them.
std::vector<Range> own_segments(bool writable) {
  struct Query {
    bool writable;
    std::vector<Range> found;
  } query{writable, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& q = *static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& s = info->dlpi_phdr[i];
          if (s.p_type == PT_LOAD && ((s.p_flags & PF_W) != 0) == q.writable)
            q.found.push_back({info->dlpi_addr + s.p_vaddr, info->dlpi_addr + s.p_vaddr + s.p_memsz});
        }
        return 1;
      },
      &query);
  return query.found;
}

// Pages of `ranges` mapped in this process now, from its page table: only
// system calls run while it counts, so it touches almost none of our code.
std::size_t mapped_pages(const std::vector<Range>& ranges) {
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
  if (pagemap < 0) return 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t mapped = 0;
  std::uint64_t entries[512];
  for (const Range& r : ranges) {
    for (std::uintptr_t at = r.start & ~(page - 1); at < r.end; at += page * 512) {
      const std::size_t want = std::min<std::uintptr_t>(512, (r.end - at + page - 1) / page);
      const ssize_t got = ::pread(pagemap, entries, want * 8, static_cast<off_t>(at / page * 8));
      for (ssize_t e = 0; e < got / 8; ++e) mapped += (entries[e] >> 63) & 1;  // bit 63: present
    }
  }
  ::close(pagemap);
  return mapped;
}

TEST(CodePagesTest, ReleasingLeavesFewOfTheProgramsReadOnlyPagesMapped) {
  const std::vector<Range> read_only = own_segments(false);
  ASSERT_FALSE(read_only.empty());
  // Every page touched, as a start that ran code all over the program leaves it.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (const Range& r : read_only)
    for (std::uintptr_t at = (r.start + page - 1) & ~(page - 1); at + page <= r.end; at += page)
      (void)*reinterpret_cast<const volatile char*>(at);
  const std::size_t before = mapped_pages(read_only);
  const std::size_t released = release_start_code();
  const std::size_t after = mapped_pages(read_only);
  EXPECT_GE(released, (before - 2 * read_only.size()) * page);
  // What the count itself runs comes back, with the kernel's 64 KiB around
  // each page it faults in.
  constexpr std::size_t kFewFaults = 10 * 16;
  ASSERT_GE(before, 3 * kFewFaults) << "the program is too small for the test to show anything";
  EXPECT_LE(after, kFewFaults) << "before " << before;
}

int g_counter = 41;
const std::string kConstant = "kept";

struct Shape {
  virtual ~Shape() = default;
  virtual int sides() const { return 0; }
};
struct Square : Shape {
  int sides() const override { return 4; }
};

TEST(CodePagesTest, TheProgramRunsOnWithItsDataAfterTheRelease) {
  const std::vector<Range> writable = own_segments(true);
  const std::size_t written_before = mapped_pages(writable);
  ++g_counter;
  std::function<int(int)> twice = [](int x) { return 2 * x; };
  std::unique_ptr<Shape> square = std::make_unique<Square>();
  release_start_code();
  // Written variables, relocated pointers (the vtable) and unwinding tables
  // all still hold.
  EXPECT_EQ(g_counter, 42);
  EXPECT_EQ(kConstant, "kept");
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(square->sides(), 4);
  std::string caught;
  try {
    throw std::runtime_error("thrown after the release");
  } catch (const std::exception& e) {
    caught = e.what();
  }
  EXPECT_EQ(caught, "thrown after the release");
  // The written pages were not among those released.
  EXPECT_GE(mapped_pages(writable), written_before);
}

}  // namespace
}  // namespace quor::platform::runtime
