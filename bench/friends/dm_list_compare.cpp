// list_direct_messages on a conversation whose two halves hold N messages
// each, next to the two 200-entry queries and content reads it stands on, in
// one run, for each N given (default 1,000 and 100,000): the listing should
// stay within 1.5x of them and flat in N. The load average shows how busy
// the machine was.
// Usage: dm_list_compare [messages per half ...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/node_state.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema_channel.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/friends/dm.h"
#include "src/p2p/dm/halves.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;

namespace {

// The listing and its reference use the same number of rounds, so the printed ratio compares two
// medians taken alike.
constexpr int kRounds = 30;

// Each half's 200 newest message entries, their content read and decoded.
bool raw_halves(docs::Docs& store, platform::blobs::Store& blobs, const std::vector<docs::NamespaceId>& halves) {
  for (const auto& ns : halves) {
    auto doc = store.open(ns);
    if (!doc || !*doc) return false;
    // The limit applies to each half separately, so the reference reads up to 400 entries while
    // the listing it is compared with returns 200.
    auto stream = (*doc)->query(docs::Query::key_prefix(as_bytes(schema::message_prefix("dm")))
                                    .sort(docs::Query::Order::kKeyAuthor, true)
                                    .limited(commands::friends::kDirectListLimit));
    if (!stream) return false;
    // An empty item ends the stream, while an item holding an error fails the whole pass.
    while (auto item = stream->next()) {
      if (!*item) return false;
      auto bytes = blobs.read((**item).entry.content_hash);
      // The decoded message is dropped; decoding is there so that its cost counts in the
      // reference, and a body that is absent or unreadable fails the round.
      if (!bytes || !formats::json::read<schema::MessageEnvelope>(ByteView(*bytes))) return false;
    }
  }
  return true;
}

// Stepping by two lets the halves interleave without sharing a number: start 1 gives 1, 3, 5 and
// start 2 gives 2, 4, 6. With 1,000 messages each, the highest 200 numbers are 1801 to 2000, 100
// from either half.
bool fill(const docs::Doc& half, const docs::AuthorId& by, std::size_t count, std::uint64_t start) {
  for (std::size_t i = 0; i < count; ++i) {
    schema::MessageEnvelope e;
    e.text = fmt::format("message {} of a long conversation", i);
    const std::string key = schema::message_key("dm", start + 2 * i, by.to_string(), fmt::format("m{}", i));
    if (!half.set_bytes(by, as_bytes(key), as_bytes(formats::json::write(e)))) return false;
  }
  return true;
}

int run(std::size_t count, const fs::path& dir) {
  // Declared before the node and state so that it is destroyed after them.
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto& store = *node->stores().first;

  auto theirs = store.create();
  const docs::Author friend_device = docs::Author::generate();
  // The author is imported before fill runs, because fill names its author by id alone.
  if (!theirs || !store.import_author(friend_device)) return std::fprintf(stderr, "no half of theirs\n"), 1;
  const std::string account = docs::NamespaceSecret::generate().id().to_string();
  // This record ties the account to the id of their half; the listing is later given just the
  // state and the account.
  if (!state.remember_friend({.account = account, .username = "friend", .dm_namespace = theirs->id().to_string()}))
    return std::fprintf(stderr, "friends.json not written\n"), 1;
  auto ours = p2p::dm::own_half(state, account);
  if (!ours || !fill(*ours, node->identity().author().id(), count, 1) ||
      !fill(*theirs, friend_device.id(), count, 2))
    return std::fprintf(stderr, "the halves were not written\n"), 1;
  const std::vector<docs::NamespaceId> halves{ours->id(), theirs->id()};

  auto& blobs = *node->stores().second;
  const double listed = bench::median_micros(kRounds, [&] {
    // A short listing fails the round instead of passing as a fast one.
    auto views = rt.block_on(commands::friends::list_direct_messages(state, account));
    return views.size() == commands::friends::kDirectListLimit;
  });
  const double raw = bench::median_micros(kRounds, [&] { return raw_halves(store, blobs, halves); });

  bench::print_load_average();
  std::printf("%zu messages per half: list_direct_messages %.0f us, the two queries and reads %.0f us, ratio %.2f "
              "(goal <= 1.5)\n",
              count, listed, raw, listed / raw);
  rt.block_on(node->shutdown());
  // A negative median marks a failed measurement and becomes exit code 1.
  return listed < 0 || raw < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::size_t> counts;
  // Text that is not a number parses as 0, which the minimum below rejects.
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {1'000, 100'000};
  for (std::size_t count : counts) {
    // Fewer messages could not guarantee the full listing that run expects. The check comes as
    // each count is reached, so "1000 50" measures 1,000 first and then exits with 1.
    if (count < commands::friends::kDirectListLimit) return std::fprintf(stderr, "at least 200 messages\n"), 1;
    const int rc = bench::in_scratch_dir("quor-dm-list", [&](const fs::path& dir) { return run(count, dir); });
    if (rc != 0) return rc;
  }
  return 0;
}
