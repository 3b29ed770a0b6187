// discover_servers over N friends' cards (default 100) that each offer 20
// servers, half of them offered by two friends, next to the store's own
// query of those server entries with their content read and decoded, in one
// run. Discovery should cost little beyond the reading: within 1.5 times.
// The load average shows how busy the machine was.
// Usage: discover_compare [friends, default 100]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/friends/discover.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;

namespace {

constexpr int kRounds = 30;
constexpr std::size_t kServersPerCard = 20;

// Every server entry of every card read straight from the store and decoded;
// answers how many decoded.
std::size_t raw_server_entries(docs::Docs& store, platform::blobs::Store& blobs,
                               const std::vector<docs::NamespaceId>& cards) {
  std::size_t read = 0;
  for (const auto& ns : cards) {
    auto doc = store.open(ns);
    if (!doc || !*doc) return 0;
    auto stream = (*doc)->query(docs::Query::key_prefix(as_bytes(p2p::friends::kSharedServerPrefix)));
    if (!stream) return 0;
    while (auto item = stream->next()) {
      if (!*item) return 0;
      auto bytes = blobs.read((**item).entry.content_hash);
      if (!bytes || !formats::json::read<p2p::friends::SharedServer>(ByteView(*bytes))) return 0;
      ++read;
    }
  }
  return read;
}

int run(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;

  // Card i offers servers i*10 .. i*10+19: each server after the first ten
  // is offered by two neighbouring cards, so discovery merges as it would.
  std::vector<docs::NamespaceId> cards;
  std::vector<p2p::state::FriendRecord> records;
  std::vector<std::string> server_ids;
  for (std::size_t i = 0; i < count * kServersPerCard / 2 + kServersPerCard / 2; ++i)
    server_ids.push_back(docs::NamespaceSecret::generate().id().to_string());
  for (std::size_t i = 0; i < count; ++i) {
    auto doc = store.create();
    if (!doc) return std::fprintf(stderr, "no card document\n"), 1;
    const docs::Author device = docs::Author::generate();
    (void)store.import_author(device);
    for (std::size_t s = 0; s < kServersPerCard; ++s) {
      p2p::friends::SharedServer server;
      server.namespace_id = server_ids[i * kServersPerCard / 2 + s];
      server.name = fmt::format("server {}", i * kServersPerCard / 2 + s);
      server.ticket = std::string(200, 't');
      if (!doc->set_bytes(device.id(), as_bytes("server/" + server.namespace_id),
                          as_bytes(formats::json::write(server))))
        return std::fprintf(stderr, "no server entry\n"), 1;
    }
    p2p::state::FriendRecord r;
    r.account = docs::NamespaceSecret::generate().id().to_string();
    r.username = fmt::format("friend {}", i);
    r.card_namespace = doc->id().to_string();
    r.card_ticket = "ticket";
    r.added_at = i;
    records.push_back(std::move(r));
    cards.push_back(doc->id());
  }
  if (!state.write_friends(records)) return std::fprintf(stderr, "friends.json not written\n"), 1;

  auto& blobs = *node->stores().second;
  const std::size_t distinct = server_ids.size();
  const double discovered = bench::median_micros(kRounds, [&] {
    return commands::friends::discover_servers(state).size() == distinct;
  });
  const double raw = bench::median_micros(
      kRounds, [&] { return raw_server_entries(store, blobs, cards) == count * kServersPerCard; });

  bench::print_load_average();
  std::printf("%zu cards x %zu servers: discover_servers %.0f us, reading the entries %.0f us, ratio %.2f (goal <= 1.5)\n",
              count, kServersPerCard, discovered, raw, discovered / raw);
  rt.block_on(node->shutdown());
  return discovered < 0 || raw < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  if (count == 0) return std::fprintf(stderr, "at least one friend\n"), 1;
  return bench::in_scratch_dir("quor-discover", [&](const fs::path& dir) { return run(count, dir); });
}
