// Sealing and opening a file piece by piece against the reference: libsodium's
// ChaCha20-Poly1305 run over the same bytes in the same 64 KiB pieces, read
// from and written to files the same way. Peak memory is reported too: it
// must not grow with the file.
//
//   file_seal_bench [--seal_mib=N] [benchmark flags]   (default 64 MiB;
//   --seal_mib=1024 for the 1 GiB run)
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/file.h"
#include "core/groupkey.h"

namespace {

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::core;

// Times sealing and opening one random file through groupkey and compares that with plain
// libsodium encryption of the same bytes. main takes the size flag first, then the benchmarks
// share one lazily built set of files, key and seal. That set is sized on first use, so the size
// must be final before any benchmark runs. Sealing leaves behind the sealed file and the matching
// seal that opening reads.
std::size_t g_file_mib = 64;

struct Files {
  fs::path dir;
  fs::path plain, sealed, opened, reference;
  groupkey::FileSeal seal;
  groupkey::ChannelKey key = groupkey::new_key();

  Files() {
    std::string tmpl = (fs::temp_directory_path() / "quor-seal-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    plain = dir / "plain";
    sealed = dir / "sealed";
    opened = dir / "opened";
    reference = dir / "reference";
    auto out = File::create(plain).value();
    Bytes chunk(1 << 20);
    // Writing 1 MiB at a time keeps this setup from raising the process's peak memory as the file
    // grows.
    for (std::size_t i = 0; i < g_file_mib; ++i) {
      crypto::random_bytes(chunk);
      (void)out.write_all(chunk);
    }
    (void)out.close();
    seal = groupkey::seal_file(key, 1, File::open_read(plain).value(), File::create(sealed).value()).value();
  }
  ~Files() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::int64_t bytes() const { return static_cast<std::int64_t>(g_file_mib) << 20; }
};

Files& files() {
  static Files f;
  return f;
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB. It is the high-water mark of the whole
  // process and never falls, so each figure includes whatever ran earlier.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * files().bytes());
  state.counters["peak_rss_mib"] = peak_rss_mib();
}

void BM_SealFile(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    auto seal = groupkey::seal_file(f.key, 1, File::open_read(f.plain).value(), File::create(f.sealed).value());
    if (!seal) state.SkipWithError("sealing failed");
  }
  // The loop rewrites the sealed file and drops its seals. This extra run, outside the timing,
  // stores a seal that belongs to the bytes now on disk, which BM_OpenFile needs.
  f.seal = groupkey::seal_file(f.key, 1, File::open_read(f.plain).value(), File::create(f.sealed).value()).value();
  report(state);
}

void BM_OpenFile(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    auto opened = groupkey::open_file(f.key, f.seal, File::open_read(f.sealed).value(), File::create(f.opened).value());
    if (!opened) state.SkipWithError("opening failed");
  }
  report(state);
}

// The reference: one AEAD call per 64 KiB piece, nothing else.
void BM_PlainChaCha20Poly1305(benchmark::State& state) {
  Files& f = files();
  std::vector<std::uint8_t> in(groupkey::kPieceLen), out(groupkey::kRecordLen);
  crypto::AeadNonce nonce{};
  for (auto _ : state) {
    File src = File::open_read(f.plain).value();
    File dst = File::create(f.reference).value();
    std::uint32_t counter = 0;
    while (true) {
      std::size_t n = src.read_full(in).value();
      // The piece number fills the first four nonce bytes and the rest stay zero, so pieces within
      // one pass get different nonces.
      std::memcpy(nonce.data(), &counter, sizeof counter);
      unsigned long long len = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, in.data(), n, nullptr, 0, nullptr,
                                                nonce.data(), f.key.data());
      (void)dst.write_all({out.data(), static_cast<std::size_t>(len)});
      ++counter;
      // A short read marks the end. A 64 MiB file is 1024 full pieces, so a further, empty piece
      // is encrypted before the loop stops.
      if (n < in.size()) break;
    }
    (void)dst.close();
  }
  report(state);
}

// Wall time is used so that waiting on file reads and writes counts, not just processor time.
BENCHMARK(BM_PlainChaCha20Poly1305)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SealFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Our own flag goes before Google Benchmark sees the rest.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seal_mib=")) {
      // 11 is the length of "--seal_mib=", so parsing starts at the first digit.
      g_file_mib = std::strtoul(argv[i] + 11, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
