#include "platform/runtime/code_pages.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern "C" int* quor_text_relocated_answer();

namespace quor::platform::runtime {
namespace {

struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The segments with the given writability of each object loaded, the
// program first and then its libraries, as the loader placed them; the
// kernel's own object (vdso), which is no file's, left out.
std::vector<std::vector<Range>> loaded_segments(bool writable) {
  struct Query {
    bool writable;
    std::vector<std::vector<Range>> found;
  } query{writable, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& q = *static_cast<Query*>(data);
        if (std::string_view(info->dlpi_name).starts_with("linux-vdso")) return 0;
        auto& object = q.found.emplace_back();
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& s = info->dlpi_phdr[i];
          if (s.p_type == PT_LOAD && ((s.p_flags & PF_W) != 0) == q.writable)
            object.push_back({info->dlpi_addr + s.p_vaddr, info->dlpi_addr + s.p_vaddr + s.p_memsz});
        }
        return 0;
      },
      &query);
  return query.found;
}

std::vector<Range> joined(std::span<const std::vector<Range>> objects) {
  std::vector<Range> all;
  for (const auto& object : objects) all.insert(all.end(), object.begin(), object.end());
  return all;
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

TEST(CodePagesTest, ReleasingLeavesFewReadOnlyPagesMappedInTheProgramAndItsLibraries) {
  const std::vector<std::vector<Range>> objects = loaded_segments(false);
  ASSERT_GT(objects.size(), 1u) << "the program loads no library";
  const std::vector<Range> program = objects.front();
  const std::vector<Range> libraries = joined(std::span(objects).subspan(1));
  // Every page touched, as a start that ran code all over the program and
  // its libraries leaves them.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (const Range& r : joined(objects))
    for (std::uintptr_t at = (r.start + page - 1) & ~(page - 1); at + page <= r.end; at += page)
      (void)*reinterpret_cast<const volatile char*>(at);
  const std::size_t program_before = mapped_pages(program);
  const std::size_t libraries_before = mapped_pages(libraries);
  const std::size_t released = release_start_code();
  const std::size_t program_after = mapped_pages(program);
  const std::size_t libraries_after = mapped_pages(libraries);
  // Whole pages inward of each segment's ends.
  EXPECT_GE(released, (program_before + libraries_before - 2 * joined(objects).size()) * page);
  // What the count itself runs comes back, with the kernel's 64 KiB around
  // each page it faults in: in the program a few functions, in the
  // libraries the loader's lock and the system calls as well.
  constexpr std::size_t kFewProgramFaults = 10 * 16;
  constexpr std::size_t kFewLibraryFaults = 20 * 16;
  ASSERT_GE(program_before, 2 * kFewProgramFaults) << "the program is too small for the test to show anything";
  ASSERT_GE(libraries_before, 2 * kFewLibraryFaults) << "the libraries are too small for the test to show anything";
  EXPECT_LE(program_after, kFewProgramFaults) << "before " << program_before;
  EXPECT_LE(libraries_after, kFewLibraryFaults) << "before " << libraries_before;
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
  const std::vector<Range> writable = joined(loaded_segments(true));
  const std::size_t written_before = mapped_pages(writable);
  ++g_counter;
  std::function<int(int)> twice = [](int x) { return 2 * x; };
  std::unique_ptr<Shape> square = std::make_unique<Square>();
  release_start_code();
  // Written variables, relocated pointers (the vtable), unwinding tables and
  // the libraries' code and data all still hold.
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
  // The written pages, the program's and the libraries', were not among
  // those released.
  EXPECT_GE(mapped_pages(writable), written_before);
}

TEST(CodePagesTest, CodeTheLoaderRelocatedInPlaceIsKept) {
  ASSERT_EQ(*quor_text_relocated_answer(), 42);
  release_start_code();
  // Given back, its code would come back from the file, where the address
  // it reads is not yet relocated.
  EXPECT_EQ(*quor_text_relocated_answer(), 42);
}

}  // namespace
}  // namespace quor::platform::runtime
