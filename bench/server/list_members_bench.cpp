// list_members on a server of 1,000 member accounts with two devices each
// (2,001 member entries), next to its floor in the same run: one "member/"
// prefix query reading every entry's content. Goal: at most 3x the floor.
// The load average is printed after the run.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/authority/bench_server.h"
#include "bench/compare.h"
#include "platform/blobs/store.h"
#include "src/commands/server/server.h"

namespace {

namespace docs = quor::platform::docs;
namespace runtime = quor::platform::runtime;
using quor::bench::rt;
using quor::bench::server;
using quor::bench::Server;

constexpr std::size_t kDevices = 2;

runtime::Task<std::size_t> floor(const Server& s) {
  std::vector<docs::ContentHash> hashes;
  auto stream = s.doc->query(docs::Query::key_prefix(quor::as_bytes(std::string_view("member/"))));
  if (!stream) co_return 0;
  while (auto item = stream->next()) {
    if (!*item) break;
    hashes.push_back((*item)->entry.content_hash);
  }
  std::size_t read = 0;
  for (const auto& h : hashes) read += s.stores.blobs->read(h).has_value();
  co_return read;
}

void ListMembers(benchmark::State& st) {
  Server& s = server(st.range(0), kDevices);
  const auto meta = rt().block_on(quor::commands::server::read_server_meta(*s.state, s.doc->id()));
  if (!meta || !*meta) return st.SkipWithError("no metadata");
  for (auto _ : st) {
    auto members = rt().block_on(quor::commands::server::list_members_inner(*s.state, s.doc->id(), **meta));
    if (!members || members->size() != static_cast<std::size_t>(st.range(0)) + 1) return st.SkipWithError("members missing");
  }
}
void ListMembersFloor(benchmark::State& st) {
  Server& s = server(st.range(0), kDevices);
  for (auto _ : st)
    if (rt().block_on(floor(s)) != static_cast<std::size_t>(st.range(0)) * kDevices + 1) return st.SkipWithError("entries missing");
}

BENCHMARK(ListMembers)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListMembersFloor)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quor::bench::print_load_average();
  quor::bench::stop_servers();
}
