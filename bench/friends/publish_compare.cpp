// Publishing to friends with S shared servers and F friends (default 100 and
// 200): the first run, which writes every entry, and an unchanged run, which
// writes none, next to the store operations they stand on in the same run:
// reading the card document's entries, each server's metadata entries and
// each friend's card, and (for the first run) writing S + F entries. The
// load average shows how busy the machine was.
// Usage: publish_compare [servers] [friends]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/friend_card.h"
#include "formats/json/record.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/p2p/authority/authority.h"
#include "src/p2p/friends/friends.h"
#include "src/p2p/friends/own_card.h"
#include "src/p2p/friends/publish.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;

namespace {

constexpr int kRounds = 10;

// Reads every entry under `query` of `ns` with its content.
bool read_all(docs::Docs& store, platform::blobs::Store& blobs, const docs::NamespaceId& ns, docs::Query query) {
  auto doc = store.open(ns);
  if (!doc || !*doc) return false;
  auto stream = (*doc)->query(std::move(query));
  if (!stream) return false;
  while (auto item = stream->next()) {
    if (!*item || !blobs.read((**item).entry.content_hash)) return false;
  }
  return true;
}

// What a run reads: the card document's shared servers and links, every
// server's metadata copies and every friend's card.
bool raw_reads(docs::Docs& store, platform::blobs::Store& blobs, const docs::NamespaceId& card,
               const std::vector<docs::NamespaceId>& servers, const std::vector<docs::NamespaceId>& cards) {
  if (!read_all(store, blobs, card, docs::Query::key_prefix(as_bytes(p2p::friends::kSharedServerPrefix))) ||
      !read_all(store, blobs, card, docs::Query::key_prefix(as_bytes(p2p::friends::kFriendLinkPrefix))))
    return false;
  for (const auto& ns : servers)
    if (!read_all(store, blobs, ns, docs::Query::key_exact(as_bytes(core::schema::kServerMetaKey)))) return false;
  for (const auto& ns : cards)
    if (!read_all(store, blobs, ns, docs::Query::key_exact(as_bytes(p2p::friends::kCardKey)))) return false;
  return true;
}

// What a first run writes besides: one entry per server and per friend.
bool raw_writes(const docs::Doc& scratch, const docs::AuthorId& by, std::size_t entries) {
  const std::string value(400, 'x');  // about a shared-server entry with its ticket
  for (std::size_t i = 0; i < entries; ++i)
    if (!scratch.set_bytes(by, as_bytes(fmt::format("entry/{}", i)), as_bytes(value))) return false;
  return true;
}

int run(std::size_t servers, std::size_t friends, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;
  auto& blobs = *node->stores().second;

  std::vector<docs::NamespaceId> server_ids;
  for (std::size_t i = 0; i < servers; ++i) {
    auto doc = store.create();
    if (!doc) return std::fprintf(stderr, "no server document\n"), 1;
    core::schema::ServerMeta meta;
    meta.name = fmt::format("server {}", i);
    meta.owner_node_id = state.device_id();
    meta.owner_account = state.account_id();
    meta.created_at = 1;
    // Remembered first, as a created or joined server is: the metadata's
    // owner is pinned on the server's record.
    if (!state.remember_server(doc->id().to_string(), state.device_id()) ||
        !rt.block_on(p2p::authority::write_server_meta(state, doc->id(), meta, state.account_id())))
      return std::fprintf(stderr, "server not written\n"), 1;
    server_ids.push_back(doc->id());
  }
  const docs::Author friend_device = docs::Author::generate();
  if (!store.import_author(friend_device)) return std::fprintf(stderr, "no author\n"), 1;
  std::vector<p2p::state::FriendRecord> records;
  std::vector<docs::NamespaceId> cards;
  for (std::size_t i = 0; i < friends; ++i) {
    auto doc = store.create();
    if (!doc) return std::fprintf(stderr, "no card document\n"), 1;
    p2p::friends::Card card;
    card.account = docs::NamespaceSecret::generate().id().to_string();
    card.username = fmt::format("friend {}", i);
    card.allow_friends_of_friends = i % 2 == 0;
    card.updated_at = 1;
    if (!doc->set_bytes(friend_device.id(), as_bytes(p2p::friends::kCardKey), as_bytes(formats::json::write(card))))
      return std::fprintf(stderr, "card not written\n"), 1;
    records.push_back({.account = card.account, .username = card.username, .card_namespace = doc->id().to_string(),
                       .card_ticket = "ticket", .added_at = i});
    cards.push_back(doc->id());
  }
  if (!state.write_friends(records)) return std::fprintf(stderr, "friends.json not written\n"), 1;
  const docs::NamespaceId card = p2p::friends::own_card_id(state);
  auto scratch = store.create();
  if (!scratch) return std::fprintf(stderr, "no scratch document\n"), 1;
  const docs::AuthorId self = node->identity().author().id();

  // The first run happens once; its reference is timed once too, beside it.
  auto start = std::chrono::steady_clock::now();
  const bool first_ok = rt.block_on(p2p::friends::publish(state)).has_value();
  const double first = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  const bool raw_first_ok = raw_reads(store, blobs, card, server_ids, cards) && raw_writes(*scratch, self, servers + friends);
  const double raw_first = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!first_ok || !raw_first_ok) return std::fprintf(stderr, "the first run failed\n"), 1;

  const double unchanged =
      bench::median_micros(kRounds, [&] { return rt.block_on(p2p::friends::publish(state)).has_value(); });
  const double raw = bench::median_micros(kRounds, [&] { return raw_reads(store, blobs, card, server_ids, cards); });

  bench::print_load_average();
  std::printf("%zu servers, %zu friends: first publish %.0f us against %.0f us of its reads and writes (%.2fx)\n",
              servers, friends, first, raw_first, first / raw_first);
  std::printf("unchanged publish %.0f us against %.0f us of its reads (%.2fx)\n", unchanged, raw, unchanged / raw);
  rt.block_on(node->shutdown());
  return unchanged < 0 || raw < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t servers = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const std::size_t friends = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
  return bench::in_scratch_dir("quor-publish", [&](const fs::path& dir) { return run(servers, friends, dir); });
}
