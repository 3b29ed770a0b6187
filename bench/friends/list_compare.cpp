// list_friends over N friends (default 200) whose card documents are held,
// each with its card and two shared servers, next to the store's own query
// of those cards with their content read and decoded, in one run. The load
// average shows how busy the machine was.
// Usage: friend_list_compare [friends, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/friends/friends.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;

namespace {

// Shared by both measurements, so neither median rests on more samples than the other.
constexpr int kRounds = 30;

// Every card read straight from the store and decoded.
bool raw_cards(docs::Docs& store, platform::blobs::Store& blobs, const std::vector<docs::NamespaceId>& cards) {
  for (const auto& ns : cards) {
    auto doc = store.open(ns);
    if (!doc || !*doc) return false;
    // The exact key leaves the two shared-server entries out of the reference, though they sit in
    // the same document.
    auto stream = (*doc)->query(docs::Query::key_exact(as_bytes(p2p::friends::kCardKey)));
    if (!stream) return false;
    // One item is enough, since run writes each card under a single author. An empty stream fails
    // the round, so a missing card cannot make the reference look faster.
    auto item = stream->next();
    if (!item || !*item) return false;
    auto bytes = blobs.read((**item).entry.content_hash);
    if (!bytes || !formats::json::read<p2p::friends::Card>(ByteView(*bytes))) return false;
  }
  return true;
}

int run(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;

  std::vector<docs::NamespaceId> cards;
  std::vector<p2p::state::FriendRecord> records;
  // Each friend gets a separate document and author, so the reference opens as many documents as
  // there are friends.
  for (std::size_t i = 0; i < count; ++i) {
    auto doc = store.create();
    if (!doc) return std::fprintf(stderr, "no card document\n"), 1;
    const docs::Author device = docs::Author::generate();
    (void)store.import_author(device);
    p2p::friends::Card card;
    card.account = docs::NamespaceSecret::generate().id().to_string();
    card.username = fmt::format("friend {}", i);
    card.updated_at = 1;
    (void)doc->set_bytes(device.id(), as_bytes(p2p::friends::kCardKey), as_bytes(formats::json::write(card)));
    // Every server id is freshly generated, so the two entries have different keys and no server
    // is shared between friends: 200 friends bring 400 distinct servers.
    for (int s = 0; s < 2; ++s) {
      p2p::friends::SharedServer server;
      server.namespace_id = docs::NamespaceSecret::generate().id().to_string();
      server.name = fmt::format("server {} of {}", s, i);
      server.ticket = "ticket";
      (void)doc->set_bytes(device.id(), as_bytes("server/" + server.namespace_id),
                           as_bytes(formats::json::write(server)));
    }
    p2p::state::FriendRecord r;
    r.account = card.account;
    r.username = card.username;
    // The record carries the document's id as text, while the cards vector keeps the same id in
    // its native form for the reference; both lists must describe the same documents.
    r.card_namespace = doc->id().to_string();
    r.card_ticket = "ticket";
    r.added_at = i;
    records.push_back(std::move(r));
    cards.push_back(doc->id());
  }
  // All records are written in one call after the loop, and before the listing is timed, since the
  // listing receives nothing but the state.
  if (!state.write_friends(records)) return std::fprintf(stderr, "friends.json not written\n"), 1;

  auto& blobs = *node->stores().second;
  const double listed = bench::median_micros(kRounds, [&] {
    // Both a failed listing and one that leaves out a friend fail the round, so a time is only
    // accepted for a complete result.
    auto views = rt.block_on(commands::friends::list_friends(state));
    return views && views->size() == count;
  });
  const double raw = bench::median_micros(kRounds, [&] { return raw_cards(store, blobs, cards); });

  bench::print_load_average();
  std::printf("%zu friends: list_friends %.0f us, reading their cards %.0f us, ratio %.2f (goal <= 2)\n", count,
              listed, raw, listed / raw);
  // The node is shut down through the runtime while that is still alive, after both measurements
  // are done.
  rt.block_on(node->shutdown());
  return listed < 0 || raw < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets each finished line appear at once even when the output goes to a pipe or
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // An argument that is not a number parses as 0 and is refused on the next line, which also keeps
  // an empty friend list from being timed.
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  if (count == 0) return std::fprintf(stderr, "at least one friend\n"), 1;
  return bench::in_scratch_dir("quor-friends", [&](const fs::path& dir) { return run(count, dir); });
}
