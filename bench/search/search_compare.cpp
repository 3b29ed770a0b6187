// search_messages for a rare word over one channel of N local messages
// (default 100,000) next to `grep -F -i -c` of the same word over a file
// holding the same texts one a line; both must find the same count. Each
// round starts the application anew on the written folder, in a process of
// its own, and times its first search (cold: nothing of the messages in
// memory yet) and then its later ones (warm), each beside grep, and last
// searches each after one more message was sent (what a search costs while
// the channel moves on). Another fresh start each round lets the start's
// background warm-up run to its end first, and times that warm-up and the
// first search after it. The load average shows how busy the machine was.
// Usage: search_compare [messages, default 100000]
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "bench/one_channel_server.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/search/cache.h"
#include "src/commands/search/index.h"
#include "src/commands/search/search.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;

namespace {

using Clock = std::chrono::steady_clock;
// Fresh starts, each a cold search and its warm ones.
constexpr int kStartRounds = 5;
constexpr int kWarmRounds = 7;
// One message in this many holds the rare word, in mixed case.
constexpr std::size_t kRareEvery = 5'000;
constexpr const char* kRareWord = "zanzibar";
constexpr const char* kSearcherFlag = "--searcher";
constexpr const char* kWarmedSearcherFlag = "--searcher-after-warm-up";

bool holds_rare_word(std::size_t i) { return i % kRareEvery == kRareEvery / 2; }

std::string text_of(std::size_t i) {
  if (holds_rare_word(i)) return fmt::format("message {} mentions ZanZibar once, nothing more", i);
  return fmt::format("message number {} of the benchmark, long enough to look like a chat line", i);
}

std::size_t rare_count(std::size_t count) {
  std::size_t rare = 0;
  for (std::size_t i = 0; i < count; ++i) rare += holds_rare_word(i) ? 1 : 0;
  return rare;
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

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Writes the messages and their texts' file into `dir`; the server's id, or
// none when a write failed.
std::optional<std::string> fill(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto founded = bench::found_one_channel_server(rt, dir);
  if (!founded) return std::nullopt;
  std::ofstream lines(dir / "texts.txt");
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = text_of(i);
    lines << text << '\n';
    if (!bench::write_message(*founded, i, std::move(text)))
      return std::fprintf(stderr, "writing message %zu failed\n", i), std::nullopt;
  }
  std::printf("%zu messages written in %.1f s\n", count, micros_since(start) / 1e6);
  std::string ns = founded->server.id().to_string();
  rt.block_on(founded->node.shutdown());
  return ns;
}

// The written server on a fresh start of the application.
std::optional<bench::OneChannelServer> start_written(platform::runtime::Runtime& rt, const fs::path& dir,
                                                     const docs::NamespaceId& ns) {
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return std::nullopt;
  auto server_doc = started->node.stores().first->open(ns);
  auto conversation = p2p::content::writing_doc(*started->state, ns);
  if (!server_doc || !*server_doc || !conversation) return std::fprintf(stderr, "no server documents\n"), std::nullopt;
  return bench::OneChannelServer{std::move(started->node), std::move(started->state), **server_doc,
                                 *std::move(conversation)};
}

// The timed steps of a start: a search for the rare word and grep for it,
// each true when it found what it should.
struct RareWordSearches {
  platform::runtime::Runtime& rt;
  bench::OneChannelServer& server;
  docs::NamespaceId ns;
  fs::path texts;
  std::size_t rare;

  bool searched() const {
    auto hits = rt.block_on(commands::search::search_messages(*server.state, ns, std::nullopt,
                                                              commands::search::terms_of(kRareWord)));
    return hits && hits->size() == std::min(rare, commands::search::kMaxHits);
  }
  bool grepped() const { return grep_count(texts) == static_cast<long>(rare); }
};

// One fresh start on the written folder whose warm-up runs to its end before
// anything else: prints "warm-up first-search grep", in microseconds; -1 for
// a step that failed.
int search_after_warm_up(const fs::path& dir, const std::string& ns_text, std::size_t count) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  const auto ns = docs::NamespaceId::parse(ns_text);
  if (!ns) return std::fprintf(stderr, "bad server id\n"), 1;
  auto server = start_written(rt, dir, *ns);
  if (!server) return 1;
  const RareWordSearches steps{rt, *server, *ns, dir / "texts.txt", rare_count(count)};
  auto start = Clock::now();
  rt.block_on(commands::search::warm_indexes(server->state));
  const double warm_up = micros_since(start);
  start = Clock::now();
  const double first = steps.searched() ? micros_since(start) : -1;
  start = Clock::now();
  const double grep = steps.grepped() ? micros_since(start) : -1;
  std::printf("%.0f %.0f %.0f\n", warm_up, first, grep);
  rt.block_on(server->node.shutdown());
  return 0;
}

// One fresh start on the written folder: prints "cold grep warm grep
// after-a-message", in microseconds, the later figures medians; -1 for a step
// that failed.
int search_once_started(const fs::path& dir, const std::string& ns_text, std::size_t count, int start_number) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  const auto ns = docs::NamespaceId::parse(ns_text);
  if (!ns) return std::fprintf(stderr, "bad server id\n"), 1;
  auto started_server = start_written(rt, dir, *ns);
  if (!started_server) return 1;
  bench::OneChannelServer& server = *started_server;
  const RareWordSearches steps{rt, server, *ns, dir / "texts.txt", rare_count(count)};
  auto searched = [&] { return steps.searched(); };
  auto grepped = [&] { return steps.grepped(); };
  auto start = Clock::now();
  const double cold = searched() ? micros_since(start) : -1;
  start = Clock::now();
  const double cold_grep = grepped() ? micros_since(start) : -1;
  const std::vector<double> warm = bench::interleaved_median_micros(kWarmRounds, {searched, grepped});
  // Sent after the texts file was written, and plain: the hits stay as they are.
  std::vector<double> moved;
  for (int round = 0; round < kWarmRounds; ++round) {
    // New to this start too: the starts share the folder.
    const std::size_t i = count + static_cast<std::size_t>(start_number * kWarmRounds + round);
    if (!bench::write_message(server, i, fmt::format("message {} sent while searching", i)))
      return std::fprintf(stderr, "sending failed\n"), 1;
    start = Clock::now();
    moved.push_back(searched() ? micros_since(start) : -1);
  }
  const double after_message = std::ranges::min(moved) < 0 ? -1 : bench::median(moved);
  const double kept_mib =
      static_cast<double>(server.state->search_indexes().bytes() + server.state->search_cache().bytes()) / (1 << 20);
  std::printf("%.0f %.0f %.0f %.0f %.0f %.1f\n", cold, cold_grep, warm[0], warm[1], after_message, kept_mib);
  rt.block_on(server.node.shutdown());
  return 0;
}

struct StartTimes {
  double cold = -1, cold_grep = -1, warm = -1, warm_grep = -1, after_message = -1;
  double kept_mib = -1;  // what search keeps in memory at the end
};

struct WarmedStartTimes {
  double warm_up = -1, first = -1, grep = -1;
};

// The same in a start whose warm-up ran first.
std::optional<WarmedStartTimes> warmed_start_round(const fs::path& dir, const std::string& ns, std::size_t count) {
  const std::string command = fmt::format("'{}' {} '{}' {} {}", fs::read_symlink("/proc/self/exe").string(),
                                          kWarmedSearcherFlag, dir.string(), ns, count);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  WarmedStartTimes t;
  const int read = std::fscanf(out, "%lf %lf %lf", &t.warm_up, &t.first, &t.grep);
  if (::pclose(out) != 0 || read != 3 || t.warm_up < 0 || t.first < 0 || t.grep < 0) return std::nullopt;
  return t;
}

// Runs one fresh start in a process of its own, so that nothing a former
// search kept in memory is left.
std::optional<StartTimes> start_round(const fs::path& dir, const std::string& ns, std::size_t count, int number) {
  const std::string command = fmt::format("'{}' {} '{}' {} {} {}", fs::read_symlink("/proc/self/exe").string(),
                                          kSearcherFlag, dir.string(), ns, count, number);
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  StartTimes t;
  const int read =
      std::fscanf(out, "%lf %lf %lf %lf %lf %lf", &t.cold, &t.cold_grep, &t.warm, &t.warm_grep, &t.after_message,
                  &t.kept_mib);
  if (::pclose(out) != 0 || read != 6 || t.cold < 0 || t.cold_grep < 0 || t.warm < 0 || t.warm_grep < 0 ||
      t.after_message < 0)
    return std::nullopt;
  return t;
}

int run(std::size_t count, const fs::path& dir) {
  const auto ns = fill(count, dir);
  if (!ns) return 1;
  std::vector<double> cold, cold_grep, warm, warm_grep, after_message;
  std::vector<double> warm_up, warmed_first, warmed_grep;
  for (int round = 0; round < kStartRounds; ++round) {
    const auto t = start_round(dir, *ns, count, round);
    if (!t) return std::fprintf(stderr, "start %d failed\n", round), 1;
    std::printf(
        "start %d: cold %.0f us (grep %.0f us), warm %.0f us (grep %.0f us), after a message %.0f us; "
        "kept %.1f MiB\n",
        round, t->cold, t->cold_grep, t->warm, t->warm_grep, t->after_message, t->kept_mib);
    cold.push_back(t->cold);
    cold_grep.push_back(t->cold_grep);
    warm.push_back(t->warm);
    warm_grep.push_back(t->warm_grep);
    after_message.push_back(t->after_message);
    const auto w = warmed_start_round(dir, *ns, count);
    if (!w) return std::fprintf(stderr, "warmed start %d failed\n", round), 1;
    std::printf("start %d after its warm-up (%.0f us): first search %.0f us (grep %.0f us)\n", round, w->warm_up,
                w->first, w->grep);
    warm_up.push_back(w->warm_up);
    warmed_first.push_back(w->first);
    warmed_grep.push_back(w->grep);
  }
  bench::print_load_average();
  const std::size_t hits = std::min(rare_count(count), commands::search::kMaxHits);
  const double c = bench::median(cold), cg = bench::median(cold_grep);
  const double w = bench::median(warm), wg = bench::median(warm_grep);
  std::printf("rare word over %zu messages (%zu hits), medians of %d starts:\n", count, hits, kStartRounds);
  std::printf("  first search of a start (cold, nothing warmed): search_messages %.0f us, grep -F -i %.0f us, "
              "ratio %.2f\n",
              c, cg, c / cg);
  const double f = bench::median(warmed_first), fg = bench::median(warmed_grep);
  std::printf("  first search after the start's warm-up: search_messages %.0f us, grep -F -i %.0f us, ratio %.2f; "
              "the warm-up took %.0f us in the background\n",
              f, fg, f / fg, bench::median(warm_up));
  std::printf("  warm: search_messages %.0f us, grep -F -i %.0f us, ratio %.2f (goal <= 2)\n", w, wg, w / wg);
  const double a = bench::median(after_message);
  std::printf("  each after one more message: search_messages %.0f us, ratio %.2f to warm grep\n", a, a / wg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 5 && std::strcmp(argv[1], kWarmedSearcherFlag) == 0)
    return search_after_warm_up(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  if (argc == 6 && std::strcmp(argv[1], kSearcherFlag) == 0)
    return search_once_started(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]));
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  if (count < kRareEvery) return std::fprintf(stderr, "at least %zu messages\n", kRareEvery), 1;
  return bench::in_scratch_dir("quor-search", [&](const fs::path& dir) { return run(count, dir); });
}
