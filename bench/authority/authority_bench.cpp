// The authority readings of a server with 100, 1,000 and 10,000 members,
// each admitted by the owner, against their floor measured in the same run:
// listing the same entries, reading their contents from the blob store,
// decoding them and one Ed25519 check per signature. Nothing is cached
// between iterations but verified signatures.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/master.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/authority.h"
#include "src/p2p/node.h"
#include "src/p2p/state.h"

namespace {

namespace fs = std::filesystem;
namespace docs = quor::platform::docs;
namespace runtime = quor::platform::runtime;
namespace schema = quor::core::schema;
namespace authority = quor::p2p::authority;
using quor::Bytes;
using quor::core::master::MasterKey;

// One server: the owner's founding device, and per member one device
// certified by the member's account and one owner-signed admission.
struct Server {
  fs::path dir;
  quor::p2p::P2pNode node;
  std::shared_ptr<quor::p2p::state::AppState> state;
  authority::Stores stores;
  std::optional<docs::Doc> doc;
  std::string founding;
  std::string owner;
  std::string some_device;

  template <class T>
  void put(const docs::Author& author, std::string_view key, const T& record) {
    const std::string json = quor::formats::json::write(record);
    if (!doc->set_bytes(author.id(), quor::as_bytes(key), quor::as_bytes(json))) abort();
  }
};

std::map<std::size_t, std::unique_ptr<Server>>& servers() {
  static std::map<std::size_t, std::unique_ptr<Server>> made;
  return made;
}

runtime::Runtime& rt() {
  static runtime::Runtime r{runtime::RuntimeOptions{.worker_threads = 2}};
  return r;
}

Server& server(std::size_t members) {
  auto& slot = servers()[members];
  if (slot) return *slot;
  slot = std::make_unique<Server>();
  Server& s = *slot;
  char pattern[] = "/tmp/quor-authority-bench-XXXXXX";
  s.dir = ::mkdtemp(pattern);
  auto node = rt().block_on(quor::p2p::P2pNode::start(rt().executor(), s.dir, std::nullopt, std::nullopt));
  if (!node) abort();
  s.node = *node;
  auto state = quor::p2p::state::AppState::create(*node, s.dir, {});
  if (!state) abort();
  s.state = *state;
  s.stores = authority::Stores::of(s.node);
  s.doc = *s.stores.docs->create();
  const std::string ns = s.doc->id().to_string();

  const MasterKey owner = MasterKey::generate();
  const docs::Author founding = docs::Author::generate();
  (void)s.stores.docs->import_author(founding);
  s.founding = founding.id().to_string();
  s.owner = owner.account_id();
  schema::MemberEntry entry;
  entry.username = "member";
  entry.joined_at = 1;
  entry.device_cert = owner.certify(s.founding, "desk", 1);
  s.put(founding, schema::member_key(s.owner), entry);
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = s.founding;
  meta.owner_account = s.owner;
  meta.created_at = 1;
  s.put(founding, schema::kServerMetaKey, meta);
  if (!s.state->remember_server(ns, s.founding) || !s.state->set_pinned_owner_account(ns, s.owner)) abort();

  for (std::size_t i = 0; i < members; ++i) {
    const MasterKey account = MasterKey::generate();
    const docs::Author device = docs::Author::generate();
    (void)s.stores.docs->import_author(device);
    entry.device_cert = account.certify(device.id().to_string(), "laptop", 1);
    s.put(device, schema::member_key(account.account_id()), entry);
    s.put(founding, schema::admit_key(account.account_id()),
          owner.admit(ns, account.account_id(), schema::MemberRole::member, 10));
    s.some_device = device.id().to_string();
  }
  return s;
}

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
  // The nodes stop before the run time they run on.
  for (auto& [size, s] : servers()) {
    (void)rt().block_on(s->node.shutdown());
    s->state.reset();
    s->node = {};
    s->stores = {};
    s->doc.reset();
    fs::remove_all(s->dir);
  }
  servers().clear();
}
