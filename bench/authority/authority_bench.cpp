// The authority readings of a server with 100, 1,000 and 10,000 members,
// each admitted by the owner, against their floor measured in the same run:
// listing the same entries, reading their contents from the blob store,
// decoding them and one Ed25519 check per signature. Nothing is cached
// between iterations but verified signatures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/authority/bench_server.h"
#include "platform/blobs/store.h"

namespace {

using quor::bench::rt;
using quor::bench::server;
using quor::bench::Server;
namespace docs = quor::platform::docs;
namespace runtime = quor::platform::runtime;
namespace schema = quor::core::schema;
namespace authority = quor::p2p::authority;
using quor::Bytes;

// The floor of one listing: every entry under the prefix, the contents read
// in one job on the blocking pool (as the readings do), each decoded and its
// one signature checked.
template <class T, class Check>
runtime::Task<std::size_t> floor(const Server& s, std::string_view prefix, Check check) {
  std::vector<docs::ContentHash> hashes;
  auto stream = s.doc->query(docs::Query::key_prefix(quor::as_bytes(prefix)));
  if (!stream) co_return 0;
  while (auto item = stream->next()) {
    if (!*item) break;
    hashes.push_back((*item)->entry.content_hash);
  }
  auto read = [blobs = s.stores.blobs, hashes = std::move(hashes)] {
    std::vector<Bytes> out;
    for (const auto& h : hashes)
      if (auto bytes = blobs->read(h)) out.push_back(std::move(*bytes));
    return out;
  };
  std::size_t held = 0;
  for (const Bytes& bytes : co_await runtime::spawn_blocking(std::move(read))) {
    auto record = quor::formats::json::read<T>(quor::ByteView(bytes));
    if (record && check(*record)) ++held;
  }
  co_return held;
}

runtime::Task<std::size_t> floor_members(const Server& s) {
  co_return co_await floor<schema::MemberEntry>(
      s, "member/", [](const schema::MemberEntry& e) { return schema::DeviceCert::verify(*e.device_cert); });
}

runtime::Task<std::size_t> floor_admissions(const Server& s) {
  const std::string ns = s.doc->id().to_string();
  co_return co_await floor<schema::Admission>(
      s, "admit/", [&](const schema::Admission& a) { return a.signed_by(ns, s.owner); });
}

void Members(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(rt().block_on(authority::members(s.stores, s.doc->id())).size());
}
void MembersFloor(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(rt().block_on(floor_members(s)));
}
void Admissions(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(
        rt().block_on(authority::admissions(s.stores, s.doc->id(), s.owner, s.founding)).size());
}
void AdmissionsFloor(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(rt().block_on(floor_admissions(s)));
}
// A device's membership reads its member entries and the admissions.
void IsMember(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st) {
    const bool member = rt().block_on(authority::is_member(*s.state, s.doc->id(), s.some_device));
    if (!member) st.SkipWithError("not a member");
  }
}
void IsMemberFloor(benchmark::State& st) {
  Server& s = server(st.range(0));
  for (auto _ : st) {
    benchmark::DoNotOptimize(rt().block_on(floor_members(s)));
    benchmark::DoNotOptimize(rt().block_on(floor_admissions(s)));
  }
}

#define QUOR_SIZES ->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
BENCHMARK(Members) QUOR_SIZES;
BENCHMARK(MembersFloor) QUOR_SIZES;
BENCHMARK(Admissions) QUOR_SIZES;
BENCHMARK(AdmissionsFloor) QUOR_SIZES;
BENCHMARK(IsMember) QUOR_SIZES;
BENCHMARK(IsMemberFloor) QUOR_SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quor::bench::stop_servers();
}
