// list_invites on a server this device owns, holding N invites (default
// 1,000) of 10 uses each, next to its floor in the same run: one "invite/"
// prefix query reading every entry's content (the invites and their uses).
// Listing should cost little beyond that reading: within 3 times. The load
// average shows how busy the machine was.
// Usage: list_invites_compare [invites, default 1000]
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
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/invite.h"
#include "src/commands/server/server.h"
#include "src/p2p/invite/invite.h"
#include "src/p2p/node.h"
#include "src/p2p/state/state.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;

namespace {

constexpr int kRounds = 15;
// With its uses an invite makes 11 entries, so 1,000 invites mean 11,000 entries to read.
constexpr std::size_t kUsesEach = 10;

// Every "invite/" entry's content, read straight from the store; answers how
// many were read.
std::size_t raw_invite_entries(const docs::Doc& doc, platform::blobs::Store& blobs) {
  // Hashes are gathered first and the contents read afterwards, so the query is finished before
  // the first blob is read.
  std::vector<docs::ContentHash> hashes;
  auto stream = doc.query(docs::Query::key_prefix(as_bytes(std::string_view("invite/"))));
  if (!stream) return 0;
  while (auto item = stream->next()) {
    // An error in mid-query answers 0, not a partial count. As the expected count is at least 11,
    // the caller sees the round as failed.
    if (!*item) return 0;
    hashes.push_back((**item).entry.content_hash);
  }
  std::size_t read = 0;
  // has_value() adds 1 or 0, so a content that cannot be read lowers the count and fails the
  // comparison in run().
  for (const auto& h : hashes) read += blobs.read(h).has_value();
  return read;
}

// Writes one record as JSON under the key, signed off by the given author id; false means the
// document did not take it.
template <class T>
bool put(const docs::Doc& doc, const docs::AuthorId& author, const std::string& key, const T& record) {
  return doc.set_bytes(author, as_bytes(key), as_bytes(formats::json::write(record))).has_value();
}

// Builds the server, fills it, then times both steps. Setup errors return 1 before anything is
// measured.
int run(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto started = bench::start_node_and_state(rt, dir);
  if (!started) return 1;
  p2p::P2pNode* node = &started->node;
  p2p::state::AppState& state = *started->state;
  auto made = node->stores().first->create();
  if (!made) return std::fprintf(stderr, "no server document\n"), 1;
  const docs::Doc& doc = *made;
  const docs::AuthorId author = node->identity().author().id();
  const std::string ns = doc.id().to_string();

  // A server this device founded and this account owns.
  schema::ServerMeta meta;
  meta.name = "bench";
  meta.owner_node_id = state.device_id();
  meta.owner_account = state.account_id();
  meta.created_at = 1;
  // The three steps run in this order and stop at the first failure: the server's description, the
  // owner's member entry, then the device's own note of the server.
  if (!put(doc, author, std::string(schema::kServerMetaKey), meta) ||
      !put(doc, author, schema::member_key(state.account_id()),
           commands::server::own_member_entry(state, schema::MemberRole::owner, 1)) ||
      !state.remember_server(ns, state.device_id()))
    return std::fprintf(stderr, "no server\n"), 1;

  for (std::size_t i = 0; i < count; ++i) {
    schema::InviteRecord invite;
    invite.namespace_id = ns;
    invite.id = schema::random_id();
    invite.secret_hash = std::string(64, 'a');
    invite.role = schema::MemberRole::member;
    invite.approval = schema::InviteApproval::automatic;
    invite.issued_at = 1 + i;
    // Well above the 10 uses written below, so no invite reaches its limit.
    invite.max_uses = 100;
    if (!p2p::invite::write_invite(*node, doc.id(), state.sign_invite(invite)))
      return std::fprintf(stderr, "no invite\n"), 1;
    for (std::size_t u = 0; u < kUsesEach; ++u) {
      // Each use is dated one after its invite was issued: invite 0 is issued at 1 and used at 2.
      const schema::InviteUse use{.at = 2 + i, .device = fmt::format("device {}", u)};
      // The account name carries both indices, so the uses of one invite get different keys and
      // the total matches `entries`.
      if (!put(doc, author, schema::invite_use_key(invite.id, fmt::format("account-{}-{}", i, u)), use))
        return std::fprintf(stderr, "no use\n"), 1;
    }
  }

  auto& blobs = *node->stores().second;
  const std::size_t entries = count * (1 + kUsesEach);
  // The two steps take turns, so a slow spell of the machine falls on both. Each answers whether
  // it did the full work, so a short listing cannot pass as a fast one.
  const std::vector<double> times = bench::interleaved_median_micros(
      kRounds, {[&] {
                  auto listed = rt.block_on(commands::invite::list_invites(state, doc.id()));
                  // The size is checked first; as main() refuses a count of 0, front() then has an
                  // element to look at.
                  return listed && listed->size() == count && listed->front().uses == kUsesEach;
                },
                [&] { return raw_invite_entries(doc, blobs) == entries; }});

  bench::print_load_average();
  std::printf("%zu invites x %zu uses: list_invites %.0f us, reading every invite entry %.0f us, ratio %.2f (goal <= 3)\n",
              count, kUsesEach, times[0], times[1], times[0] / times[1]);
  rt.block_on(node->shutdown());
  // A negative time marks a failed step. The goal of 3 is only printed: missing it does not change
  // the exit code.
  return times[0] < 0 || times[1] < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each line appear as soon as it is written, even when the output goes to a
  // pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  // strtoull gives 0 for text that is not a number, so such an argument ends here too.
  if (count == 0) return std::fprintf(stderr, "at least one invite\n"), 1;
  return bench::in_scratch_dir("quor-list-invites", [&](const fs::path& dir) { return run(count, dir); });
}
