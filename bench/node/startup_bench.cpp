// Start-up of the peer node to "ready": device key read, endpoint bound,
// blob and document stores open, router accepting, application state built
// and every known server's document opened, as the setup step does before
// it starts the servers' tasks. Measured beside an empty data directory, so
// the cost of the known servers stands apart; resident memory is read once
// the node is ready.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/lookup_id.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace {

namespace fs = std::filesystem;
namespace runtime = quor::platform::runtime;
using quor::p2p::P2pNode;
using quor::p2p::state::AppState;

constexpr int kEntriesPerServer = 30;

// Resident set size of this process in bytes.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

runtime::Runtime& rt() {
  static runtime::Runtime r{runtime::RuntimeOptions{.worker_threads = 4}};
  return r;
}

struct Started {
  P2pNode node;
  std::shared_ptr<AppState> state;
};

Started start_ready(const fs::path& dir) {
  auto node = rt().block_on(P2pNode::start(rt().executor(), dir, std::nullopt, std::nullopt));
  if (!node) throw std::runtime_error(node.error().message());
  auto state = AppState::create(*node, dir, {});
  if (!state) throw std::runtime_error(state.error().message());
  auto servers = (*state)->known_servers();
  if (!servers) throw std::runtime_error(servers.error().message());
  auto docs = node->stores().first;
  for (const auto& ns : *servers) {
    auto id = quor::p2p::lookup_namespace(ns);
    if (!id) throw std::runtime_error("a known server's id does not read");
    auto doc = docs->open(*id);
    if (!doc || !*doc) throw std::runtime_error("a known server's document is missing");
  }
  return {*node, *state};
}

void stop(Started& s) {
  s.state.reset();
  (void)rt().block_on(s.node.shutdown());
}

// A data directory as a device that knows `servers` servers leaves it.
fs::path prepare(int servers) {
  std::string pattern = (fs::temp_directory_path() / "quor-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(pattern.data());
  auto s = start_ready(dir);
  auto docs = s.node.stores().first;
  const auto& author = s.node.identity().author().id();
  for (int i = 0; i < servers; ++i) {
    auto doc = docs->create();
    if (!doc) throw std::runtime_error(doc.error().message());
    for (int e = 0; e < kEntriesPerServer; ++e) {
      std::string key = "channel/" + std::to_string(e);
      std::string value = "{\"name\":\"channel " + std::to_string(e) + "\"}";
      auto set = doc->set_bytes(author, quor::as_bytes(key), quor::as_bytes(value));
      if (!set) throw std::runtime_error(set.error().message());
    }
    const std::string ns = doc->id().to_string();
    if (!s.state->remember_server(ns, s.state->device_id()) ||
        !s.state->remember_server_name(ns, "Server " + std::to_string(i)))
      throw std::runtime_error("writing servers.json");
  }
  stop(s);
  return dir;
}

void BM_StartToReady(benchmark::State& state) {
  const fs::path dir = prepare(static_cast<int>(state.range(0)));
  double rss = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto started = start_ready(dir);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    rss = resident_bytes();
    stop(started);
  }
  state.counters["rss_mib"] = rss / (1024.0 * 1024.0);
  fs::remove_all(dir);
}
BENCHMARK(BM_StartToReady)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
