// What the blob store costs in memory for each body it holds, and how long
// it takes to say what it holds of one: a store of N message bodies, added
// here as the user's own (each with its added tag), opened afresh as at a
// start, beside a reference in the same run: the same hashes in the plain
// forms one would write, a hash table of the sizes and a tree of the tags.
// The heap is read from malloc before and after each is built; lookups go
// over every hash in a shuffled order, round after round, in turns.
// Usage: blobs_held_compare [bodies, default 100000] [rounds, default 5]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/compare.h"
#include "platform/blobs/store.h"
#include "platform/blobs/tree.h"

using namespace quor;
namespace blobs = quor::platform::blobs;
namespace fs = std::filesystem;

namespace {

std::size_t heap_in_use() { return ::mallinfo2().uordblks; }

int run(std::size_t count, int rounds, const fs::path& dir) {
  std::vector<blobs::Hash> hashes;
  {
    auto store = blobs::Store::open(dir / "store");
    if (!store) return std::fprintf(stderr, "%s\n", store.error().message().c_str()), 1;
    std::string body(300, 'x');
    std::vector<Bytes> bodies;
    for (std::size_t at = 0; at < count; at += 4096) {
      bodies.clear();
      std::vector<blobs::WholeBlob> batch;
      for (std::size_t i = at; i < std::min(count, at + 4096); ++i) {
        const std::string id = std::to_string(i);
        std::copy(id.begin(), id.end(), body.begin());  // every body differs
        bodies.emplace_back(body.begin(), body.end());
      }
      for (const Bytes& b : bodies) {
        hashes.push_back(blobs::group_cv(b, 0, true));
        batch.push_back({hashes.back(), b});
      }
      if (!(*store)->add_many(batch)) return std::fprintf(stderr, "adding the bodies failed\n"), 1;
    }
  }
  ::malloc_trim(0);

  // The store as a start opens it; blobs.db's page cache emptied, as the
  // start's end leaves it, so what stays is the store's own.
  const std::size_t before_store = heap_in_use();
  auto store = blobs::Store::open(dir / "store");
  if (!store) return std::fprintf(stderr, "%s\n", store.error().message().c_str()), 1;
  (*store)->release_memory();
  const std::size_t store_bytes = heap_in_use() - before_store;

  // The reference: a node-based hash table of sizes and a tree of tags.
  const std::size_t before_reference = heap_in_use();
  std::unordered_map<blobs::Hash, std::uint64_t> sizes;
  std::set<blobs::Hash> tags;
  for (const blobs::Hash& h : hashes) {
    sizes.emplace(h, 300);
    tags.insert(h);
  }
  const std::size_t reference_bytes = heap_in_use() - before_reference;

  std::vector<blobs::Hash> order = hashes;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::size_t found_store = 0, found_reference = 0;
  const std::vector<double> micros = bench::interleaved_median_micros(
      rounds, {[&] {
                 for (const blobs::Hash& h : order) found_store += (*store)->status(h).kind == blobs::BlobStatus::kComplete;
                 return true;
               },
               [&] {
                 for (const blobs::Hash& h : order) found_reference += sizes.contains(h) && tags.contains(h);
                 return true;
               }});
  if (found_store != found_reference || found_store != count * static_cast<std::size_t>(rounds))
    return std::fprintf(stderr, "the lookups disagree: %zu and %zu\n", found_store, found_reference), 1;

  const double n = static_cast<double>(count);
  std::printf("blob store holding %zu bodies of 300 bytes, median of %d rounds\n", count, rounds);
  std::printf("  %-44s %7.1f bytes a body   status %6.1f ns a body\n", "the store, opened (entries, tags, blobs.db)",
              static_cast<double>(store_bytes) / n, micros[0] * 1000 / n);
  std::printf("  %-44s %7.1f bytes a body   lookup %6.1f ns a body\n", "reference: unordered_map of sizes + set",
              static_cast<double>(reference_bytes) / n, micros[1] * 1000 / n);
  bench::print_load_average();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  return bench::in_scratch_dir("quor-held", [&](const fs::path& dir) { return run(count, rounds, dir); });
}
