// A ledger of 1,000 records: a `record` that adds a holder and so rewrites
// the whole file, against a crash-safe write of the same bytes, in one run.
// Usage: delivery_ledger_compare [changes, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "formats/json/record.h"
#include "src/files.h"
#include "src/p2p/delivery/delivery.h"

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

// Fills a ledger to its record limit, then alternates two timed steps: adding a holder through the
// ledger, and writing the resulting records to a second file. The medians of both and their ratio
// are printed at the end. A failed write or a change that alters nothing ends the run with 1,
// before any figures appear.
int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path dir = fs::temp_directory_path() / ("quor-ledger-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<p2p::delivery::Sent> records;
  for (std::size_t i = 0; i < p2p::delivery::kMaxRecords; ++i) {
    const std::string n = std::to_string(i);
    // The index at the end of each blob name keeps it unique, so a later lookup by blob matches
    // one record.
    records.push_back({"namespace-" + std::to_string(i % 20), "message-" + n, 1'700'000'000'000 + i,
                       std::string(64, 'b') + n, {std::string(64, 'f') + n}, {{std::string(64, 'b') + n, {"device"}}}});
  }
  {
    auto written = files::write_atomically(dir / "deliveries.json", formats::json::write(records));
    if (!written) return 1;
  }
  // The ledger gets only the directory, so the records have to be on disk before this.
  auto ledger = p2p::delivery::Ledger::load(dir);
  std::vector<double> record_ms, write_ms;
  for (int i = 0; i < changes; ++i) {
    // Changes walk through the records and wrap round: with 1,000 records, change 1003 goes to
    // record 3. The holder name uses the unwrapped number, so it is new every time.
    const std::string blob = std::string(64, 'f') + std::to_string(i % p2p::delivery::kMaxRecords);
    auto start = Clock::now();
    auto changed = ledger->record(blob, "holder-" + std::to_string(i));
    record_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (changed.empty()) return 1;
    // The reference: the same bytes through the same crash-safe writer.
    const std::string bytes = formats::json::write(ledger->records());
    // The clock restarts after the records are encoded, so the reference covers the write alone.
    start = Clock::now();
    auto written = files::write_atomically(dir / "reference.json", bytes);
    write_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!written) return 1;
  }
  const double r = bench::median(record_ms), w = bench::median(write_ms);
  std::printf("ledger record (1000 records, file rewritten): median %.3f ms\n", r);
  std::printf("crash-safe write of the same bytes:           median %.3f ms\n", w);
  // Above 1 means recording is slower: 6 ms against 5 ms prints 1.20.
  std::printf("ratio %.2f (goal within 1.5)\n", r / w);
  fs::remove_all(dir);
  return 0;
}
