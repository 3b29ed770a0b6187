#include "platform/runtime/arenas.h"

#include <malloc.h>
#include <stdio.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quor::platform::runtime {
namespace {

// glibc's arenas, as malloc_info lists them.
int arenas_in_use() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int count = 0;
  for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++count;
  return count;
}

// Threads that all allocate while every one of them is alive, so none can
// take over an arena another has let go; exits with the arenas then in use.
[[noreturn]] void allocate_at_once_and_exit(int threads) {
  std::barrier all_allocated(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&all_allocated] {
      std::vector<void*> blocks;
      for (std::size_t size = 64; size <= 64 * 1024; size *= 2) blocks.push_back(std::malloc(size));
      all_allocated.arrive_and_wait();
      for (void* b : blocks) std::free(b);
    });
  for (auto& t : running) t.join();
  std::exit(arenas_in_use());
}

// The exit code of `allocate_at_once_and_exit` run in a fresh process.
int arenas_of(void (*child)()) {
  int arenas = -1;
  EXPECT_EXIT(child(),
              [&](int status) {
                arenas = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
              },
              "");
  return arenas;
}

TEST(ArenasTest, ThreadsAllocatingAtOnceShareTheBoundedArenas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each child a fresh process
  const int unbounded = arenas_of([] { allocate_at_once_and_exit(16); });
  const int bounded = arenas_of([] {
    bound_malloc_arenas();
    allocate_at_once_and_exit(16);
  });
  // Without the bound, as glibc sets it up: the premise of the test.
  if (unbounded >= 0 && unbounded <= kMostMallocArenas)
    GTEST_SKIP() << "glibc gave 16 threads " << unbounded << " arenas unbounded";
  EXPECT_GT(unbounded, kMostMallocArenas);
  EXPECT_GE(bounded, 1);
  EXPECT_LE(bounded, kMostMallocArenas);
}

// This process's resident memory, in bytes.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ArenasTest, TrimmingGivesBackTheFreePagesBetweenBlocksInUse) {
  // 8 MiB in blocks below the size malloc maps on their own, all freed but
  // the last, which keeps the freed run from being the arena's top.
  constexpr std::size_t kBlock = 4096, kBlocks = 2048;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    std::memset(blocks.back(), 1, kBlock);
  }
  for (std::size_t i = 0; i + 1 < kBlocks; ++i) std::free(blocks[i]);
  const std::uint64_t before = resident_bytes();
  trim_malloc_arenas();
  const std::uint64_t after = resident_bytes();
  std::free(blocks.back());
  EXPECT_GE(before - std::min(before, after), kBlock * kBlocks / 2) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace quor::platform::runtime
