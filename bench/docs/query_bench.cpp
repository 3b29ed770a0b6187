// Query latency on a document of 1,000,000 entries (8 authors, keys like
// channel messages spread over 1,024 channels): a channel's entries by key
// prefix, one author's under a prefix, the newest page of a channel, and the
// latest entry of one author and key. The store is built once and kept under
// the temporary directory for later runs (QUOR_BENCH_ENTRIES changes the size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/docs/store.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::platform::docs;

constexpr std::size_t kChannels = 1024;
constexpr std::size_t kAuthors = 8;

std::size_t entry_count() {
  const char* env = std::getenv("QUOR_BENCH_ENTRIES");
  return env ? std::strtoull(env, nullptr, 10) : 1'000'000;
}

std::string key_of(std::size_t i) {
  char key[48];
  std::snprintf(key, sizeof key, "msg/%04zu/%016zu", i % kChannels, i);
  return key;
}

// Keys are derived from fixed seeds so a kept store is found again.
Author author_of(std::size_t i) {
  core::crypto::Seed seed{};
  seed[0] = static_cast<std::uint8_t>(i + 1);
  return Author::from_bytes(seed);
}

struct Corpus {
  std::shared_ptr<Store> store;
  NamespaceId ns;

  static Corpus& get() {
    static Corpus c = [] {
      const std::size_t n = entry_count();
      core::crypto::Seed seed{};
      seed[0] = 0xd0;
      auto secret = NamespaceSecret::from_bytes(seed);
      fs::path dir = fs::temp_directory_path() / ("quor-docs-query-" + std::to_string(n));
      fs::create_directories(dir);
      auto store = Store::open(dir / "docs.db");
      if (!store) std::abort();
      Corpus c{*store, secret.id()};
      auto held = c.store->count(c.ns);
      if (held && *held == n) return c;
      std::fprintf(stderr, "building a store of %zu entries in %s (once)\n", n, dir.c_str());
      (void)c.store->import_namespace(secret);
      for (std::size_t a = 0; a < kAuthors; ++a) (void)c.store->import_author(author_of(a));
      for (std::size_t i = held ? *held : 0; i < n; ++i) {
        std::string key = key_of(i);
        auto hash = core::blake3::hash(as_bytes(key));
        if (!c.store->write(c.ns, author_of(i % kAuthors).id(), as_bytes(key), hash, 200)) std::abort();
      }
      return c;
    }();
    return c;
  }
};

void run_query(benchmark::State& state, const Query& query) {
  Corpus& c = Corpus::get();
  std::size_t items = 0;
  for (auto _ : state) {
    auto stream = c.store->query(c.ns, query);
    auto all = stream ? stream->collect() : Result<std::vector<SignedEntry>>(fail("query failed"));
    if (!all) {
      state.SkipWithError(all.error().message().c_str());
      return;
    }
    items = all->size();
    benchmark::DoNotOptimize(all->data());
  }
  state.counters["entries"] = static_cast<double>(items);
}

// One channel, every author: about 1/1024 of the document.
void BM_KeyPrefix(benchmark::State& state) { run_query(state, Query::key_prefix(as_bytes("msg/0517/"))); }

// One author's entries under the channel's prefix.
void BM_AuthorAndPrefix(benchmark::State& state) {
  // Entry i is written by author i % 8, so the channel's writer is 517 % 8.
  run_query(state, Query::key_prefix(as_bytes("msg/0517/")).by_author(author_of(517 % kAuthors).id()));
}

// The newest 50 of a channel: key then author, descending, with a limit.
void BM_NewestPageOfPrefix(benchmark::State& state) {
  run_query(state, Query::key_prefix(as_bytes("msg/0517/")).sort(Query::Order::kKeyAuthor, true).limited(50));
}

// The latest entry of each author under one key.
void BM_LatestPerKey(benchmark::State& state) {
  std::string key = key_of(entry_count() / 2);
  run_query(state, Query::key_exact(as_bytes(key)));
}

// The latest entry of one author under one key.
void BM_GetExact(benchmark::State& state) {
  Corpus& c = Corpus::get();
  const std::size_t i = entry_count() / 3;
  std::string key = key_of(i);
  AuthorId author = author_of(i % kAuthors).id();
  for (auto _ : state) {
    auto got = c.store->get_exact(c.ns, author, as_bytes(key), false);
    if (!got || !*got) {
      state.SkipWithError("entry missing");
      return;
    }
    benchmark::DoNotOptimize(*got);
  }
}

BENCHMARK(BM_KeyPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthorAndPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewestPageOfPrefix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatestPerKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetExact)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
