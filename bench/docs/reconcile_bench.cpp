// Reconciliation cost of two 100,000-entry replicas that differ in d entries:
// bytes and one-way messages, beside the information bound (the differing
// entries alone) and a full transfer of one replica, measured in one run.
#include <benchmark/benchmark.h>

#include "platform/gossip/wire.h"
#include "tests/support/docs/memory_replica.h"

namespace {

using namespace quor::platform::docs;
using quor::testing::docs::exchange;
using quor::testing::docs::MemoryReplica;

constexpr int kEntries = 100'000;

struct Corpus {
  NamespaceSecret ns = NamespaceSecret::generate();
  std::vector<Author> authors = {Author::generate(), Author::generate(), Author::generate(), Author::generate()};
  std::vector<SignedEntry> base;

  SignedEntry make(int i, std::string_view prefix, std::uint64_t ts) {
    std::string key = std::string(prefix) + std::to_string(i);
    std::string content = key + "/content";
    Entry e{ns.id(), authors[i % authors.size()].id(), quor::Bytes(key.begin(), key.end()), ts,
            quor::core::blake3::hash(quor::as_bytes(content)), content.size()};
    return SignedEntry::sign(std::move(e), ns, authors[i % authors.size()]);
  }
  static Corpus& get() {
    static Corpus c = [] {
      Corpus c;
      for (int i = 0; i < kEntries; ++i) c.base.push_back(c.make(i, "msg/", 1'000));
      return c;
    }();
    return c;
  }
};

std::size_t encoded_size(const SignedEntry& e) {
  quor::platform::gossip::wire::Writer w;
  encode(e, w, false);
  return w.size();
}

// Replica b holds the corpus; a holds it with `diff` entries replaced by
// newer versions, half of them new keys and half new versions of old keys.
void BM_Reconcile(benchmark::State& state) {
  const int diff = static_cast<int>(state.range(0));
  reconcile::Options options;
  options.split_factor = static_cast<std::size_t>(state.range(1));
  options.max_set_size = static_cast<std::size_t>(state.range(2));
  Corpus& corpus = Corpus::get();
  MemoryReplica a{corpus.ns.id(), {}}, b{corpus.ns.id(), {}};
  for (const auto& e : corpus.base) {
    a.add(e);
    b.add(e);
  }
  std::size_t info_bound = 0;
  for (int i = 0; i < diff; ++i) {
    // Spread the differences over the whole key space.
    int at = static_cast<int>(static_cast<long>(i) * kEntries / diff);
    SignedEntry changed = i % 2 ? corpus.make(at, "msg/", 2'000) : corpus.make(at, "new/", 1'000);
    info_bound += encoded_size(changed);
    a.add(changed);
  }
  std::size_t full = 0;
  for (const auto& [id, e] : a.entries) full += encoded_size(e);

  quor::testing::docs::ExchangeStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    MemoryReplica b_copy = b;
    state.ResumeTiming();
    auto r = exchange(a, b_copy, options);
    if (!r) state.SkipWithError(r.error().message().c_str());
    else stats = *r;
  }
  state.counters["bytes"] = static_cast<double>(stats.bytes);
  state.counters["messages"] = static_cast<double>(stats.rounds);
  state.counters["info_bound"] = static_cast<double>(info_bound);
  state.counters["full_copy"] = static_cast<double>(full);
  state.counters["x_bound"] = static_cast<double>(stats.bytes) / static_cast<double>(info_bound);
  state.counters["x_full"] = static_cast<double>(stats.bytes) / static_cast<double>(full);
}

// Differences, split factor, largest range sent whole.
BENCHMARK(BM_Reconcile)
    ->ArgsProduct({{1, 10, 100, 1'000, 50'000}, {4}, {4}})  // the defaults
    ->ArgsProduct({{10, 1'000}, {2}, {1}})
    ->ArgsProduct({{10, 1'000}, {16}, {4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
