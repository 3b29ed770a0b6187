// Building a channel's search index, as the first search after a start does,
// over 100,000 messages, beside the walk over the same entries that the
// build cannot do without: the document store's query in the same order,
// each entry read and its key touched.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/one_channel_server.h"
#include "core/schema_keys.h"
#include "platform/docs/changes.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/search/index.h"

namespace {

namespace fs = std::filesystem;
namespace docs = quor::platform::docs;
namespace runtime = quor::platform::runtime;
using quor::bench::OneChannelServer;

constexpr std::size_t kMessages = 100'000;

struct Written {
  runtime::Runtime rt{runtime::RuntimeOptions{.worker_threads = 2}};
  fs::path dir;
  std::optional<OneChannelServer> server;

  Written() {
    std::string pattern = (fs::temp_directory_path() / "quor-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    server = quor::bench::found_one_channel_server(rt, dir);
    if (!server) throw std::runtime_error("no server");
    for (std::size_t i = 0; i < kMessages; ++i)
      if (!quor::bench::write_message(*server, i, "message " + std::to_string(i) + " about the weather"))
        throw std::runtime_error("writing a message failed");
  }
  ~Written() {
    rt.block_on(server->node.shutdown());
    fs::remove_all(dir);
  }
};

Written& written() {
  static Written w;
  return w;
}

void BM_IndexBuild(benchmark::State& state) {
  auto& w = written();
  const docs::ChangeLog& log = w.server->node.stores().first->store()->changes();
  const std::array<docs::Doc, 1> held{w.server->conversation};
  std::size_t items = 0;
  for (auto _ : state) {
    auto index = quor::commands::search::ChannelIndex::build(held, "c", log);
    if (!index) throw std::runtime_error(index.error().message());
    items = 0;
    for (const auto& run : (*index)->runs()) items += run.items.size();
  }
  state.counters["entries"] = static_cast<double>(items);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the query alone, in the order the build walks it.
void BM_EntryWalk(benchmark::State& state) {
  auto& w = written();
  const std::string prefix = quor::core::schema::message_prefix("c");
  std::size_t entries = 0, key_bytes = 0;
  for (auto _ : state) {
    entries = key_bytes = 0;
    auto stream = w.server->conversation.query(
        docs::Query::key_prefix(quor::as_bytes(prefix)).sort(docs::Query::Order::kKeyAuthor, false));
    if (!stream) throw std::runtime_error("query failed");
    while (auto item = stream->next()) {
      if (!*item) throw std::runtime_error("reading an entry failed");
      key_bytes += (*item)->entry.key.size();
      ++entries;
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
  benchmark::DoNotOptimize(key_bytes);
}
BENCHMARK(BM_EntryWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
