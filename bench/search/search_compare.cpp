// search_messages for a rare word over one channel of N local messages
// (default 100,000) next to `grep -F -i -c` of the same word over a file
// holding the same texts one a line, in one run; both must find the same
// count. The load average shows how busy the machine was.
// Usage: search_compare [messages, default 100000]
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/one_channel_server.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/search.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSearchRounds = 5;
// One message in this many holds the rare word, in mixed case.
constexpr std::size_t kRareEvery = 5'000;
constexpr const char* kRareWord = "zanzibar";

bool holds_rare_word(std::size_t i) { return i % kRareEvery == kRareEvery / 2; }

std::string text_of(std::size_t i) {
  if (holds_rare_word(i)) return fmt::format("message {} mentions ZanZibar once, nothing more", i);
  return fmt::format("message number {} of the benchmark, long enough to look like a chat line", i);
}

// How many lines of `file` grep finds the word on, or -1 when it failed.
long grep_count(const fs::path& file) {
  const std::string command = fmt::format("grep -F -i -c -e {} '{}'", kRareWord, file.string());
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return -1;
  long count = -1;
  if (std::fscanf(out, "%ld", &count) != 1) count = -1;
  return ::pclose(out) == 0 ? count : -1;
}

int run(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto founded = bench::found_one_channel_server(rt, dir);
  if (!founded) return 1;
  p2p::P2pNode* node = &founded->node;
  p2p::state::AppState& state = *founded->state;
  const docs::NamespaceId ns = founded->server.id();
  const fs::path texts = dir / "texts.txt";
  std::ofstream lines(texts);
  const auto fill_start = Clock::now();
  std::size_t rare = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = text_of(i);
    if (holds_rare_word(i)) ++rare;
    lines << text << '\n';
    if (!bench::write_message(*founded, i, std::move(text)))
      return std::fprintf(stderr, "writing message %zu failed\n", i), 1;
  }
  lines.close();
  std::printf("%zu messages written in %.1f s\n", count,
              std::chrono::duration<double>(Clock::now() - fill_start).count());

  const std::size_t expected = std::min(rare, commands::search::kMaxHits);
  auto searched = [&] {
    auto hits = rt.block_on(commands::search::search_messages(state, ns, std::nullopt,
                                                              commands::search::terms_of(kRareWord)));
    return hits && hits->size() == expected;
  };
  auto grepped = [&] { return grep_count(texts) == static_cast<long>(rare); };
  const std::vector<double> times = bench::interleaved_median_micros(kSearchRounds, {searched, grepped});

  bench::print_load_average();
  std::printf("rare word over %zu messages (%zu hits): search_messages %.0f us, grep -F -i %.0f us, ratio %.2f "
              "(goal <= 2)\n",
              count, expected, times[0], times[1], times[0] / times[1]);
  rt.block_on(node->shutdown());
  return times[0] < 0 || times[1] < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  if (count < kRareEvery) return std::fprintf(stderr, "at least %zu messages\n", kRareEvery), 1;
  return bench::in_scratch_dir("quor-search", [&](const fs::path& dir) { return run(count, dir); });
}
