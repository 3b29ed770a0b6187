// remove_member on a server of 20 private channels and 500 member accounts
// (every channel moves to a new epoch sealed to each remaining member),
// next to sealing the same 10,000 channel keys alone and signing as many
// entries in the same run. Goal: at most 2x the grouped sealing and the
// signing together. The load average is printed after the run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/authority/bench_server.h"
#include "bench/compare.h"
#include "core/groupkey.h"
#include "core/public_key.h"
#include "core/blake3.h"
#include "platform/docs/entry.h"
#include "core/schema_channel.h"
#include "core/schema_keys.h"
#include "formats/schema_channel.h"
#include "src/commands/server/server.h"

namespace {

namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;
using quor::bench::rt;
using quor::bench::Server;

constexpr std::size_t kMembers = 500;
constexpr std::size_t kChannels = 20;

// The shared server, with this node's account made an admin (so it may
// remove members) and the private channels described by the founder.
Server& admin_server() {
  Server& s = quor::bench::server(kMembers);
  static bool prepared = false;
  if (prepared) return s;
  prepared = true;
  const std::string ns = s.doc->id().to_string();
  const auto founding = docs::AuthorId::parse(s.founding);
  if (!founding) abort();
  const auto write = [&](const docs::AuthorId& author, const std::string& key, const std::string& json) {
    if (!s.doc->set_bytes(author, quor::as_bytes(key), quor::as_bytes(json))) abort();
  };
  schema::MemberEntry self;
  self.username = "admin";
  self.joined_at = 1;
  self.device_cert = s.state->device_cert();
  write(s.node.identity().author().id(), schema::member_key(s.state->account_id()),
        quor::formats::json::write(self));
  write(*founding, schema::admit_key(s.state->account_id()),
        quor::formats::json::write(s.owner_key->admit(ns, s.state->account_id(), schema::MemberRole::admin, 11)));
  for (std::size_t c = 0; c < kChannels; ++c) {
    schema::ChannelMeta channel;
    channel.name = "room " + std::to_string(c);
    channel.created_by = s.founding;
    channel.is_private = true;
    write(*founding, schema::channel_meta_key("c" + std::to_string(c)), quor::formats::json::write(channel));
  }
  return s;
}

void RemoveMember(benchmark::State& st) {
  Server& s = admin_server();
  const auto ns = s.doc->id();
  // The members in the order listed; each round removes the next one.
  auto meta = rt().block_on(quor::commands::server::read_server_meta(*s.state, ns));
  if (!meta || !*meta) return st.SkipWithError("no metadata");
  auto members = rt().block_on(quor::commands::server::list_members_inner(*s.state, ns, **meta));
  if (!members) return st.SkipWithError("no members");
  std::size_t next = 0;
  for (auto _ : st) {
    while (next < members->size() && ((*members)[next].account_id == s.owner ||
                                      (*members)[next].account_id == s.state->account_id()))
      ++next;
    if (next == members->size()) return st.SkipWithError("no member left to remove");
    auto removed = rt().block_on(quor::commands::server::remove_member(*s.state, ns, (*members)[next++].account_id));
    if (!removed) return st.SkipWithError(removed.error().display().c_str());
  }
}

// The accounts a removal seals new keys to: every member of the server.
std::vector<quor::core::crypto::PublicKey> member_accounts(Server& s) {
  std::vector<quor::core::crypto::PublicKey> accounts;
  auto members = rt().block_on(quor::commands::server::list_members_inner(
      *s.state, s.doc->id(), **rt().block_on(quor::commands::server::read_server_meta(*s.state, s.doc->id()))));
  if (!members) return accounts;
  for (const auto& m : *members) accounts.push_back(*quor::core::parse_public_key(m.account_id));
  return accounts;
}

void SealAlone(benchmark::State& st) {
  Server& s = admin_server();
  const auto recipients = member_accounts(s);
  if (recipients.empty()) return st.SkipWithError("no members");
  for (auto _ : st) {
    for (std::size_t c = 0; c < kChannels; ++c) {
      const auto key = quor::core::groupkey::new_key();
      for (const auto& r : recipients) benchmark::DoNotOptimize(s.state->seal_channel_key(r, key));
    }
  }
}

// The same keys sealed as removal seals them: each member's wrap worked out
// once for all the channels. Printed beside the per-key reference so that the
// share removal spends beyond sealing shows either way.
void SealGroupedByMember(benchmark::State& st) {
  Server& s = admin_server();
  const auto recipients = member_accounts(s);
  if (recipients.empty()) return st.SkipWithError("no members");
  for (auto _ : st) {
    std::vector<quor::core::groupkey::ChannelKey> keys;
    for (std::size_t c = 0; c < kChannels; ++c) keys.push_back(quor::core::groupkey::new_key());
    for (const auto& r : recipients) benchmark::DoNotOptimize(s.state->seal_channel_keys(r, keys));
  }
}

// Signing the removal's 10,000 entries, each by the document and by this
// node's author, one after another: the other half of what a removal cannot
// do without.
void SignEntries(benchmark::State& st) {
  Server& s = admin_server();
  const auto ns = docs::NamespaceSecret::generate();
  const auto& author = s.node.identity().author();
  const std::string value(200, 'x');
  for (auto _ : st) {
    for (std::size_t i = 0; i < kMembers * kChannels; ++i) {
      const std::string key = quor::core::schema::channel_key_key("c0", 1, std::to_string(i));
      const quor::ByteView k = quor::as_bytes(key);
      docs::Entry e{.namespace_id = ns.id(), .author = author.id(), .key = quor::Bytes(k.begin(), k.end()),
                    .timestamp = i + 1, .content_hash = quor::core::blake3::hash(quor::as_bytes(value)),
                    .content_len = value.size()};
      benchmark::DoNotOptimize(docs::SignedEntry::sign(std::move(e), ns, author));
    }
  }
}

BENCHMARK(RemoveMember)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SignEntries)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SealAlone)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SealGroupedByMember)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quor::bench::print_load_average();
  quor::bench::stop_servers();
}
