// A fresh replica's full sync of a document against a plain TCP copy of the
// same entries, in one run: both read the entries from the source store and
// send them over loopback; the sync also checks both signatures of every
// entry and stores it. The sync is timed from its dial until the asking
// side's stream has ended. The time to check the signatures alone, on one thread
// and on one thread per core, is printed beside, as the floor any verified
// copy has to pay; the load average shows how many cores were really free.
// Processor time of the floor and of the sync (both sides) is printed too:
// on a busy machine it says what the sync costs beyond the checks when the
// wall times cannot.
// Usage: docs_sync_compare [entries, default 100000] [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench/tcp_copy.h"
#include "platform/docs/docs.h"
#include "platform/docs/sync.h"
#include "platform/gossip/quic_link.h"
#include "platform/gossip/wire.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::platform::docs;
namespace net = quor::platform::net;
namespace runtime = quor::platform::runtime;
namespace gossip = quor::platform::gossip;
using runtime::Task;
using runtime::use_task;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of the whole process, every thread: on a busy machine the
// wall times above stretch with others' work, this much less.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Result<std::vector<SignedEntry>> all_entries(Store& store, const NamespaceId& ns) {
  auto stream = QUOR_TRY(store.query(ns, Query::all().with_empty()));
  return stream.collect();
}

// Every entry as the sync sends it (without the document id), back to back.
Result<Bytes> encoded(Store& store, const NamespaceId& ns) {
  gossip::wire::Writer w;
  for (const SignedEntry& e : QUOR_TRY(all_entries(store, ns))) encode(e, w, /*with_namespace=*/false);
  return w.take();
}

// When the sync itself began (the dial) and ended (the asking side's link
// finished), in wall and processor time.
struct Span {
  Clock::time_point start, end;
  double cpu_start = 0, cpu_end = 0;
  double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// Ours: a sync round between two QUIC endpoints on loopback, the fresh
// replica starting it. The endpoints are bound before and closed after the
// span: a node keeps its endpoint for as long as it runs, and closing one
// waits out its closed connections' drain (three probe timeouts), which no
// sync pays.
Task<Status> full_sync(std::shared_ptr<Store> source, std::shared_ptr<Store> fresh, NamespaceId ns, Span& span) {
  auto ex = co_await runtime::current_executor();
  net::EndpointOptions options;
  options.bind_addr = "127.0.0.1:0";
  auto serving = co_await net::Endpoint::bind(ex, options);
  auto server = QUOR_CO_TRY(std::move(serving));
  net::EndpointOptions client_options;
  client_options.bind_addr = "127.0.0.1:0";
  auto asking = co_await net::Endpoint::bind(ex, client_options);
  auto client = QUOR_CO_TRY(std::move(asking));
  auto serve = [source, ex](std::unique_ptr<gossip::Link> incoming) {
    std::shared_ptr<gossip::Link> link(std::move(incoming));
    boost::asio::co_spawn(
        ex,
        [source, link]() -> Task<void> {
          std::function<sync::OnInsert(const NamespaceId&)> none = [](const NamespaceId&) { return sync::OnInsert(); };
          (void)co_await sync::respond(source, *link, none);
          co_await link->finish();
        },
        boost::asio::detached);
  };
  auto router = net::Router::Builder(server)
                    .accept(std::string(Docs::kAlpn), std::make_shared<gossip::LinkHandler>(serve))
                    .spawn();
  net::NodeAddr addr{server.node_id(), {}, server.bound_sockets()};
  client.add_node_addr(addr);
  gossip::QuicDialer dialer(client);
  span.start = Clock::now();
  span.cpu_start = cpu_seconds();
  auto dialed = co_await dialer.dial(server.node_id(), Docs::kAlpn);
  auto link = QUOR_CO_TRY(std::move(dialed));
  auto round = co_await sync::initiate(fresh, ns, *link, {});
  co_await link->finish();
  span.end = Clock::now();
  span.cpu_end = cpu_seconds();
  (void)co_await router.shutdown();
  co_await client.close();
  co_await server.close();
  co_return round;
}

int run(std::size_t count, int rounds, const fs::path& dir) {
  auto source = Store::open(dir / "source.db");
  if (!source) return std::fprintf(stderr, "cannot open the store\n"), 1;
  auto ns = NamespaceSecret::generate();
  std::vector<Author> authors = {Author::generate(), Author::generate(), Author::generate(), Author::generate()};
  (void)(*source)->import_namespace(ns);
  for (const Author& a : authors) (void)(*source)->import_author(a);
  std::mt19937_64 rng(7);
  // Written a thousand at a time, each author's share in one batch: one
  // commit per entry would make the setting up take longer than the runs.
  constexpr std::size_t kSetupBatch = 1000;
  for (std::size_t first = 0; first < count; first += kSetupBatch) {
    const std::size_t last = std::min(count, first + kSetupBatch);
    std::vector<std::string> keys;
    std::vector<ContentHash> hashes;
    keys.reserve(last - first);
    hashes.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
      // Keys shaped like channel messages: a prefix, then a sortable id.
      keys.push_back("msg/" + std::to_string(rng() % 64) + "/" + std::to_string(rng()));
      hashes.push_back(core::blake3::hash(as_bytes(keys.back())));
    }
    for (std::size_t a = 0; a < authors.size(); ++a) {
      std::vector<LocalWrite> writes;
      for (std::size_t i = first; i < last; ++i) {
        if (i % authors.size() == a)
          writes.push_back({as_bytes(keys[i - first]), hashes[i - first], 100 + i % 900});
      }
      if (writes.empty()) continue;
      auto written = (*source)->write_many(ns.id(), authors[a].id(), writes);
      if (!written) return std::fprintf(stderr, "%s\n", written.error().message().c_str()), 1;
    }
  }
  auto bytes = encoded(**source, ns.id());
  if (!bytes) return 1;
  std::printf("%zu entries, %.1f MiB encoded\n", count, static_cast<double>(bytes->size()) / (1 << 20));

  auto start = Clock::now();
  auto index = sync::load_index(**source, ns.id());
  double index_s = seconds_since(start);
  if (!index || index->size() != count) return std::fprintf(stderr, "the index of the source is short\n"), 1;

  auto entries = all_entries(**source, ns.id());
  start = Clock::now();
  for (const SignedEntry& e : *entries) {
    if (!e.verify()) return std::fprintf(stderr, "a source entry does not verify\n"), 1;
  }
  double verify_s = seconds_since(start);

  // The same checks spread over one thread per core, as a sync spreads them:
  // the floor of a verified sync.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
  double parallel_verify_cpu = 1e9, sync_cpu = 1e9;
  auto threaded_check = [&] {
    auto start = Clock::now();
    double cpu_start = cpu_seconds();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(256)) < entries->size();) {
          for (std::size_t j = i; j < std::min(i + 256, entries->size()); ++j) (void)(*entries)[j].verify();
        }
      });
    }
    for (auto& t : pool) t.join();
    parallel_verify_cpu = std::min(parallel_verify_cpu, cpu_seconds() - cpu_start);
    return seconds_since(start);
  };

  // The copy, the floor and the sync go in turns, round after round, each
  // into a fresh replica, and the fastest run of each counts: on a shared
  // machine others' work now and then should not decide a ratio.
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  double tcp_s = 1e9, parallel_verify_s = 1e9, sync_s = 1e9, endpoints_s = 1e9;
  for (int round = 0; round < rounds; ++round) {
    start = Clock::now();
    // The source reads and encodes the entries before it sends them.
    auto copied = rt.block_on(bench::tcp_copy([&] { return encoded(**source, ns.id()); }));
    tcp_s = std::min(tcp_s, seconds_since(start));
    if (!copied || *copied != bytes->size()) return std::fprintf(stderr, "the TCP copy failed\n"), 1;

    parallel_verify_s = std::min(parallel_verify_s, threaded_check());

    fs::path replica = dir / ("fresh-" + std::to_string(round) + ".db");
    auto fresh = Store::open(replica);
    if (!fresh) return std::fprintf(stderr, "cannot open a fresh replica\n"), 1;
    (void)(*fresh)->import_namespace(ns.id());
    start = Clock::now();
    Span span;
    auto synced = rt.block_on(full_sync(*source, *fresh, ns.id(), span));
    sync_s = std::min(sync_s, span.seconds());
    sync_cpu = std::min(sync_cpu, span.cpu_end - span.cpu_start);
    endpoints_s = std::min(endpoints_s, seconds_since(start) - span.seconds());
    if (!synced) return std::fprintf(stderr, "sync failed: %s\n", synced.error().message().c_str()), 1;
    auto held = (*fresh)->count(ns.id());
    if (!held || *held != count) return std::fprintf(stderr, "the fresh replica holds %llu entries\n",
                                                     static_cast<unsigned long long>(held ? *held : 0)), 1;
  }

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("machine: %u cores, load average %.1f; fastest of %d rounds\n", std::thread::hardware_concurrency(),
              load[0], rounds);
  std::printf("TCP copy of the encoded entries  %8.3f s\n", tcp_s);
  std::printf("checking both signatures only    %8.3f s (%.1f us per entry)\n", verify_s, verify_s * 1e6 / count);
  std::printf("  the same on %zu threads (floor) %8.3f s\n", threads, parallel_verify_s);
  std::printf("full sync (QUIC, checked, stored) %7.3f s (%.1f us per entry)   sync/TCP %.1f   sync/floor %.2f\n",
              sync_s, sync_s * 1e6 / count, sync_s / tcp_s, sync_s / parallel_verify_s);
  std::printf("binding and closing both endpoints, outside the sync above %.3f s\n", endpoints_s);
  std::printf("reading the source's index (a fresh replica is answered without it) %.3f s\n", index_s);
  std::printf("processor time: floor %.3f s, sync %.3f s (both sides), sync/floor %.2f\n", parallel_verify_cpu,
              sync_cpu, sync_cpu / parallel_verify_cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  std::string templ = (fs::temp_directory_path() / "quor-docs-sync-XXXXXX").string();
  fs::path dir = ::mkdtemp(templ.data());
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  int rc = run(count, rounds, dir);
  fs::remove_all(dir);
  return rc;
}
