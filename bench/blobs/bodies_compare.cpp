// Many small bodies fetched at once, as a member catching up on a long
// history fetches its messages' bodies, against a plain TCP copy of the same
// bytes, in one run. A holds N bodies of 300 bytes; B fetches every one of
// them through the downloader, K at a time, and reads it; then again, all
// asked together in one fetch_bodies(). They go in turns, round after round,
// and the fastest of each counts.
// Usage: blobs_bodies_compare [bodies, default 100000] [asked at once,
// default 64] [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "bench/tcp_copy.h"
#include "platform/blobs/downloader.h"
#include "platform/blobs/provider.h"
#include "platform/blobs/quic.h"
#include "platform/blobs/store.h"
#include "platform/net/endpoint.h"
#include "platform/net/router.h"
#include "platform/runtime/runtime.h"

namespace fs = std::filesystem;
using namespace quor;
namespace blobs = quor::platform::blobs;
namespace net = quor::platform::net;
namespace runtime = quor::platform::runtime;
using runtime::Task;

namespace {

using bench::seconds_since;

// Times three ways of moving the same small bodies over loopback: a TCP copy, overlapping single
// fetches and one batched fetch. run() fills store "a", serves it through a router on one run
// time, and gives the client endpoint on the other the server's address. Each fetch goes into a
// newly opened store of its own, so bodies from an earlier round cannot shorten it. Both fetches
// return how many bodies were fetched and read back, and a count other than the full one ends the
// run with an error.
Result<net::Endpoint> bind(runtime::Runtime& rt) {
  net::EndpointOptions options;
  // Port 0 lets the system pick a free port; run() asks bound_sockets() for the real one.
  options.bind_addr = "127.0.0.1:0";
  return rt.block_on(net::Endpoint::bind(rt.executor(), options));
}

// One of the fetches that overlap: takes the next body until none is left.
Task<void> fetch_some(std::shared_ptr<blobs::Downloader> downloader, std::shared_ptr<blobs::Store> store,
                      const std::vector<blobs::Hash>* hashes, blobs::NodeId from,
                      std::shared_ptr<std::atomic<std::size_t>> next, std::shared_ptr<std::atomic<std::size_t>> read) {
  // fetch_add gives each index to one worker only. With 3 hashes and 2 workers, 0, 1 and 2 are
  // fetched, and 3 and 4 end the two loops.
  for (std::size_t i; (i = next->fetch_add(1)) < hashes->size();) {
    const Status fetched = co_await downloader->fetch_body((*hashes)[i], 300, std::vector<blobs::NodeId>(1, from));
    // A failed body is left uncounted and the worker goes on, so failures show up as a short total
    // in run().
    if (fetched && store->read((*hashes)[i])) read->fetch_add(1);
  }
}

// at_once must be at least 1: without workers nothing is fetched and the result is 0.
Task<std::size_t> fetch_all(std::shared_ptr<blobs::Store> store, net::Endpoint client, blobs::NodeId from,
                            const std::vector<blobs::Hash>& hashes, std::size_t at_once) {
  auto downloader = std::make_shared<blobs::Downloader>(store, blobs::quic_dialer(client), client.node_id());
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto read = std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<runtime::JoinHandle<void>> workers;
  for (std::size_t w = 0; w < at_once; ++w)
    workers.push_back(runtime::spawn(client.executor(), fetch_some(downloader, store, &hashes, from, next, read)));
  // The workers hold a bare pointer to hashes, so all of them must end before this returns; the
  // total is complete only then too.
  for (auto& w : workers) (void)co_await w.join();
  co_return read->load();
}

// Every body asked for in one call, then read back in slices.
Task<std::size_t> fetch_together(std::shared_ptr<blobs::Store> store, net::Endpoint client, blobs::NodeId from,
                                 const std::vector<blobs::Hash>& hashes) {
  auto downloader = std::make_shared<blobs::Downloader>(store, blobs::quic_dialer(client), client.node_id());
  std::vector<blobs::WantedBody> wanted;
  // Kept in the order of hashes, because the statuses are matched to them by index below.
  for (const blobs::Hash& h : hashes) wanted.push_back({h, 300, {from}});
  const std::vector<Status> fetched = co_await downloader->fetch_bodies(std::move(wanted));
  std::size_t read = 0;
  // Slices limit how many bodies are in memory at once: 2,500 are read as 1,024, 1,024 and 452.
  for (std::size_t at = 0; at < hashes.size(); at += 1024) {
    const auto slice = std::span(hashes).subspan(at, std::min<std::size_t>(1024, hashes.size() - at));
    const auto bodies = store->read_many(slice);
    // i counts within the slice, so at + i finds the status of the same body in the whole list.
    for (std::size_t i = 0; i < slice.size(); ++i) read += fetched[at + i] && bodies[i] ? 1 : 0;
  }
  co_return read;
}

int run(std::size_t count, std::size_t at_once, int rounds, const fs::path& dir) {
  // The serving side has a run time of its own, as another node's would.
  runtime::Runtime serving_rt(runtime::RuntimeOptions{.worker_threads = 2});
  // Drives the client endpoint, both fetches and the TCP copy.
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 2});
  auto from = blobs::Store::open(dir / "a");
  if (!from) return std::fprintf(stderr, "%s\n", from.error().message().c_str()), 1;
  std::vector<blobs::Hash> hashes;
  std::vector<Bytes> bodies;
  std::string body(300, 'x');
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    // The buffer is reused, and ids never get shorter, so each fully covers the one before: 9
    // gives "9xxx...", 10 gives "10xx...".
    std::copy(id.begin(), id.end(), body.begin());  // every body differs
    bodies.emplace_back(body.begin(), body.end());
    // A body this small is a single group, so that group's value serves as the hash the blob is
    // stored and fetched under.
    hashes.push_back(blobs::group_cv(bodies.back(), 0, true));
  }
  // 10,000 bodies go in as batches of 4,096, 4,096 and 1,808.
  for (std::size_t at = 0; at < count; at += 4096) {
    std::vector<blobs::WholeBlob> batch;
    for (std::size_t i = at; i < std::min(count, at + 4096); ++i) batch.push_back({hashes[i], bodies[i]});
    if (!(*from)->add_many(batch)) return std::fprintf(stderr, "adding the bodies failed\n"), 1;
  }
  // The bytes are needed no longer: from here on the TCP copy reads them from the store as well.
  bodies.clear();

  auto server = bind(serving_rt);
  auto client = bind(rt);
  if (!server || !client) return std::fprintf(stderr, "an endpoint did not bind\n"), 1;
  auto router = net::Router::Builder(*server)
                    .accept(blobs::kAlpn, std::make_shared<blobs::BlobProtocol>(blobs::Provider::create(*from)))
                    .spawn();
  // The fetches name the server only by node id; this tells the client which sockets that id
  // stands for.
  net::NodeAddr addr;
  addr.node_id = server->node_id();
  addr.direct_addresses = server->bound_sockets();
  client->add_node_addr(addr);

  // Start values far above a real time, so the first round replaces them.
  double best_tcp = 1e9, best_ours = 1e9, best_together = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start_at = std::chrono::steady_clock::now();
    // The clock is already running when the bodies are read from the store, so the reference pays
    // for that reading too.
    auto copied = rt.block_on(bench::tcp_copy([&]() -> Result<Bytes> {
      Bytes out;
      for (auto& got : (*from)->read_many(hashes)) {
        // One unreadable body fails the whole copy, so the reference never covers fewer bytes than
        // the fetches.
        if (!got) return fail(got.error());
        out.insert(out.end(), got->begin(), got->end());
      }
      return out;
    }));
    if (!copied) return std::fprintf(stderr, "the TCP copy failed\n"), 1;
    best_tcp = std::min(best_tcp, seconds_since(start_at));

    const fs::path into = dir / ("b" + std::to_string(round));
    std::size_t got = 0;
    {
      // The inner block drops this handle before the directory is removed.
      auto to = blobs::Store::open(into);
      if (!to) return 1;
      // Started after opening, so only the fetching and reading back are timed.
      start_at = std::chrono::steady_clock::now();
      got = rt.block_on(fetch_all(*to, *client, server->node_id(), hashes, at_once));
      best_ours = std::min(best_ours, seconds_since(start_at));
    }
    fs::remove_all(into);
    // A time for fewer bodies would not compare with the TCP copy, so no ratio is printed.
    if (got != count) return std::fprintf(stderr, "B read %zu of %zu bodies\n", got, count), 1;

    const fs::path together = dir / ("t" + std::to_string(round));
    {
      auto to = blobs::Store::open(together);
      if (!to) return 1;
      start_at = std::chrono::steady_clock::now();
      got = rt.block_on(fetch_together(*to, *client, server->node_id(), hashes));
      best_together = std::min(best_together, seconds_since(start_at));
    }
    fs::remove_all(together);
    if (got != count) return std::fprintf(stderr, "B read %zu of %zu bodies asked together\n", got, count), 1;
  }

  std::printf("%zu bodies of 300 bytes, %zu asked at once, best of %d rounds, %u cores\n", count, at_once, rounds,
              std::thread::hardware_concurrency());
  bench::print_load_average();
  std::printf("TCP copy of the bodies        %8.3f s\n", best_tcp);
  // 6 s against 2 s for TCP prints 3.0, which just meets the goal.
  std::printf("every body fetched and read   %8.3f s   ours/TCP %.1f (goal <= 3)\n", best_ours, best_ours / best_tcp);
  std::printf("the same, all asked together  %8.3f s   ours/TCP %.1f (goal <= 3)\n", best_together,
              best_together / best_tcp);
  (void)rt.block_on(router.shutdown());
  // Each endpoint is closed on the run time it was bound on, after the router has stopped
  // accepting.
  rt.block_on(client->close());
  serving_rt.block_on(server->close());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each line as it is printed, even when the output goes to a pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  // Text or 0 parses to 0 and is raised to 1, so that fetch_all() has a worker.
  const std::size_t at_once = argc > 2 ? std::max<std::size_t>(1, std::strtoull(argv[2], nullptr, 10)) : 64;
  // At least one round, or the start values of 1e9 would be printed as results.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  return bench::in_scratch_dir("quor-bodies", [&](const fs::path& dir) { return run(count, at_once, rounds, dir); });
}
