// Compares the blob store with plain tools on the same bytes, in one run:
// hashing against b3sum, add_path against cp, and a verified transfer on
// loopback against a plain TCP copy, and the same transfer over in-memory
// streams (the protocol's own cost).
// Usage: blobs_compare [MiB, default 1024] [steps to time, default
// "hash,add,transfer,memory"; the file is added in any case] [rounds of the
// transfers, default 3]
// The transfers and their reference go in turns, round after round, and the
// fastest run of each counts: on a shared machine the disk and the cores are
// busy with others' work now and then, and that should not decide a ratio.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/blobs/transfer.h"
#include "core/blake3.h"
#include "platform/blobs/client.h"
#include "platform/blobs/file.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/blobs/wire.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"
#include "tests/support/blobs/pipe.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::platform::blobs;
namespace net = quor::platform::net;
using boost::asio::ip::tcp;
using platform::runtime::Task;
using platform::runtime::use_task;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds this process has used, all threads: what a transfer
// costs whatever else the machine is doing.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds a shell command takes, or a negative number when it failed.
double time_command(const std::string& command) {
  auto start = Clock::now();
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc == 0 ? seconds_since(start) : -1;
}

// The file's hash as the store computes it when adding: its hash tree built
// a window at a time on `threads` threads, the outboard thrown away.
Result<core::blake3::Hash> hash_file(const fs::path& path, unsigned threads) {
  File file = QUOR_TRY(File::open(path, File::Mode::kRead));
  std::uint64_t size = QUOR_TRY(file.size());
  return build_outboard(
      size, [&](std::uint64_t offset, std::span<std::uint8_t> window) { return file.read_at(offset, window); },
      [](std::uint64_t, ByteView) { return ok(); }, threads);
}

// The reference: the file's bytes over one TCP connection on loopback,
// written to a file and synced, as the store does.
Task<Status> plain_copy(fs::path source, fs::path target) {
  auto ex = co_await platform::runtime::current_executor();
  tcp::acceptor acceptor(ex, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  auto server = acceptor.local_endpoint();
  auto send = [](tcp::acceptor& a, fs::path src) -> Task<void> {
    auto [ec, socket] = co_await a.async_accept(boost::asio::as_tuple(use_task));
    if (ec) co_return;
    auto file = File::open(src, File::Mode::kRead);
    Bytes buffer(1 << 20);
    for (;;) {
      auto n = file->read_some(buffer);
      if (!n || *n == 0) break;
      auto [wec, written] =
          co_await boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), *n), boost::asio::as_tuple(use_task));
      if (wec) break;
    }
  };
  boost::asio::co_spawn(ex, send(acceptor, source), boost::asio::detached);
  tcp::socket socket(ex);
  auto [ec] = co_await socket.async_connect(server, boost::asio::as_tuple(use_task));
  if (ec) co_return fail(ec.message());
  File out = QUOR_CO_TRY(File::open(target, File::Mode::kCreate));
  Bytes buffer(1 << 20);
  std::uint64_t at = 0;
  for (;;) {
    auto [rec, n] = co_await socket.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(use_task));
    if (rec == boost::asio::error::eof) break;
    if (rec) co_return fail(rec.message());
    QUOR_CO_TRY(out.write_at(at, ByteView(buffer).first(n)));
    at += n;
  }
  co_return out.sync();
}

// The same transfer over in-memory streams: the protocol's own cost
// (reading, checking and storing), without the transport's.
Task<Result<Fetched>> pipe_copy(std::shared_ptr<Store> from, std::shared_ptr<Store> to, Hash hash,
                                platform::runtime::Executor serving_ex) {
  auto [asking, serving] = testing::blobs::link_pair(NodeId(), NodeId());
  auto provider = Provider::create(from);
  boost::asio::co_spawn(boost::asio::make_strand(serving_ex), provider->serve(serving), boost::asio::detached);
  auto fetched = co_await fetch(*asking, *to, hash);
  asking->close();
  co_return fetched;
}

void row(const char* what, double ours, const char* ref_name, double ref, double mib) {
  if (ref < 0) {
    std::printf("%-11s ours %7.2f s (%7.0f MiB/s)   %s: not available\n", what, ours, mib / ours, ref_name);
    return;
  }
  std::printf("%-11s ours %7.2f s (%7.0f MiB/s)   %-14s %7.2f s (%7.0f MiB/s)   ours/ref %.2f\n", what, ours,
              mib / ours, ref_name, ref, mib / ref, ours / ref);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string steps = argc > 2 ? argv[2] : "hash,add,transfer,memory";
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  auto timed = [&](const char* step) { return ("," + steps + ",").find("," + std::string(step) + ",") != std::string::npos; };
  std::string templ = (fs::temp_directory_path() / "quor-blobs-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(templ.data());
  fs::path source = dir / "source.bin";
  bench::make_random_file(source, mib << 20);
  // On disk before anything is timed, so no run pays for its writing.
  if (auto f = File::open(source, File::Mode::kRead); !f || !f->sync()) return std::fprintf(stderr, "sync failed\n"), 1;
  std::printf("%llu MiB of random bytes in %s\n", static_cast<unsigned long long>(mib), dir.c_str());

  // Hashing: read the file and hash it, against b3sum on the same file, on
  // one thread and on all; in turns, the fastest of three rounds counting.
  auto ours = hash_file(source, default_hash_threads());
  if (!ours) return std::fprintf(stderr, "%s\n", ours.error().message().c_str()), 1;
  if (timed("hash")) {
    double one_s = 1e9, all_s = 1e9, b3_one_s = 1e9, b3_all_s = 1e9;
    for (int round = 0; round < 3; ++round) {
      auto start = Clock::now();
      auto one = hash_file(source, 1);
      one_s = std::min(one_s, seconds_since(start));
      b3_one_s = std::min(b3_one_s, time_command("b3sum --no-mmap --num-threads 1 " + source.string()));
      start = Clock::now();
      auto all = hash_file(source, default_hash_threads());
      all_s = std::min(all_s, seconds_since(start));
      b3_all_s = std::min(b3_all_s, time_command("b3sum " + source.string()));
      if (!one || !all || *one != *ours || *all != *ours) return std::fprintf(stderr, "hashes differ\n"), 1;
    }
    row("hash", one_s, "b3sum 1 thread", b3_one_s, mib);
    row("hash (all)", all_s, "b3sum (all)", b3_all_s, mib);
  }

  // Adding a file: copy in with the hash tree, synced, against cp + sync.
  // Each goes three times, in turns, and the fastest run counts. Before each
  // the file system is synced with the last run's files removed: the next
  // sync would otherwise pay for writing back (and, mounted with discard,
  // trimming) what the other one left.
  fs::path copy = dir / "copy.bin";
  double add_s = 1e9, cp_s = 1e9;
  std::optional<Hash> added;
  for (int round = 0; round < (timed("add") ? 3 : 1); ++round) {
    fs::remove_all(dir / "provider");
    ::sync();
    if (timed("add")) cp_s = std::min(cp_s, time_command("cp " + source.string() + " " + copy.string() + " && sync " + copy.string()));
    fs::remove(copy);
    ::sync();
    auto store = Store::open(dir / "provider");
    auto start = Clock::now();
    auto hash = (*store)->add_path(source);
    add_s = std::min(add_s, seconds_since(start));
    if (!hash || *hash != *ours) return std::fprintf(stderr, "add_path failed\n"), 1;
    added = *hash;
  }
  auto provider = Store::open(dir / "provider");
  if (timed("add")) row("add_path", add_s, "cp + sync", cp_s, mib);

  // Transfer on loopback: verified blob transfer against a plain TCP copy,
  // and the same transfer over in-memory links. Each side has a run time of
  // two threads, as two nodes on the smallest machines would.
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  platform::runtime::Runtime serving_rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  double plain_s = 1e9, blob_s = 1e9, pipe_s = 1e9;
  double plain_cpu = 1e9, blob_cpu = 1e9, pipe_cpu = 1e9;
  for (int round = 0; round < rounds && (timed("transfer") || timed("memory")); ++round) {
    auto start = Clock::now();
    double cpu = cpu_seconds();
    Status plain = rt.block_on(plain_copy(source, copy));
    plain_cpu = std::min(plain_cpu, cpu_seconds() - cpu);
    if (!plain) return std::fprintf(stderr, "TCP copy failed: %s\n", plain.error().message().c_str()), 1;
    plain_s = std::min(plain_s, seconds_since(start));
    fs::remove(copy);
    if (timed("transfer")) {
      fs::remove_all(dir / "client");
      auto client = Store::open(dir / "client");
      start = Clock::now();
      cpu = cpu_seconds();
      auto fetched = rt.block_on(bench::blob_copy(*provider, *client, *added, serving_rt.executor()));
      blob_s = std::min(blob_s, seconds_since(start));
      blob_cpu = std::min(blob_cpu, cpu_seconds() - cpu);
      if (!fetched || !fetched->complete) {
        return std::fprintf(stderr, "transfer failed: %s\n", fetched ? "incomplete" : fetched.error().message().c_str()), 1;
      }
    }
    if (timed("memory")) {
      fs::remove_all(dir / "in-memory");
      auto in_memory = Store::open(dir / "in-memory");
      start = Clock::now();
      cpu = cpu_seconds();
      auto piped = rt.block_on(pipe_copy(*provider, *in_memory, *added, serving_rt.executor()));
      pipe_s = std::min(pipe_s, seconds_since(start));
      pipe_cpu = std::min(pipe_cpu, cpu_seconds() - cpu);
      if (!piped || !piped->complete) {
        return std::fprintf(stderr, "in-memory transfer failed: %s\n", piped ? "incomplete" : piped.error().message().c_str()), 1;
      }
    }
  }
  if (timed("transfer")) row("transfer", blob_s, "TCP copy", plain_s, mib);
  if (timed("memory")) row("in memory", pipe_s, "TCP copy", plain_s, mib);
  if (timed("transfer") || timed("memory")) {
    auto per_gib = [&](double cpu) { return cpu * 1024 / static_cast<double>(mib); };
    std::printf("CPU s/GiB  TCP copy %.2f", per_gib(plain_cpu));
    if (timed("transfer")) std::printf("   transfer %.2f", per_gib(blob_cpu));
    if (timed("memory")) std::printf("   in memory %.2f", per_gib(pipe_cpu));
    std::printf("   (both sides, fastest round)\n");
  }

  fs::remove_all(dir);
  return 0;
}
