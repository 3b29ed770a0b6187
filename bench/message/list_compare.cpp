// list_messages on one channel of N messages (default 100,000): the newest
// page of 50, and a page of 50 half-way back given by its cursor, each next
// to the raw store query of the same 50 entries with their content read, in
// one run. The load average shows how busy the machine was.
// Usage: message_list_compare [messages, default 100000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/compare.h"
#include "bench/one_channel_server.h"
#include "core/schema.h"
#include "core/schema_keys.h"
#include "formats/json/record.h"
#include "formats/schema.h"
#include "platform/blobs/store.h"
#include "platform/docs/docs.h"
#include "platform/runtime/runtime.h"
#include "src/commands/message/message.h"

namespace fs = std::filesystem;
using namespace quor;
namespace docs = quor::platform::docs;
namespace schema = quor::core::schema;

namespace {

using Clock = std::chrono::steady_clock;
// Both sides ask for this many entries and count any other number as failure, so the two timings
// cover equal work; main also derives its smallest message count from it.
constexpr std::uint32_t kPage = 50;
constexpr int kRounds = 30;

// The store's own newest-first query of one page with every body read.
bool raw_page(const docs::Doc& doc, platform::blobs::Store& blobs, const std::string& prefix,
              const std::optional<std::string>& below) {
  auto query = docs::Query::key_prefix(as_bytes(prefix)).sort(docs::Query::Order::kKeyAuthor, true).limited(kPage);
  // Without a cursor key the query starts at the newest entry of the prefix; with one it starts
  // under that key.
  if (below) query.below(as_bytes(*below));
  auto stream = doc.query(std::move(query));
  if (!stream) return false;
  std::size_t read = 0;
  while (auto item = stream->next()) {
    // The outer optional ends the loop when the stream runs dry, the inner result carries a read
    // error; either that or an unreadable body fails the round.
    if (!*item || !blobs.read((*item)->entry.content_hash)) return false;
    ++read;
  }
  return read == kPage;
}

// Fills the channel, then times four cases against the same store: newest page and cursor page,
// each through list_messages and then through raw_page. The runtime is declared first so that it
// is destroyed last, after the server founded on it.
int run(std::size_t count, const fs::path& dir) {
  platform::runtime::Runtime rt(platform::runtime::RuntimeOptions{.worker_threads = 2});
  auto founded = bench::found_one_channel_server(rt, dir);
  if (!founded) return 1;
  p2p::P2pNode* node = &founded->node;
  p2p::state::AppState& state = *founded->state;
  const docs::NamespaceId ns = founded->server.id();
  docs::Doc* conversation = &founded->conversation;
  const auto fill_start = Clock::now();
  std::vector<schema::Before> cursors;
  for (std::size_t i = 0; i < count; ++i) {
    if (!bench::write_message(*founded, i,
                              fmt::format("message number {} of the benchmark, long enough to look like a chat line", i)))
      return std::fprintf(stderr, "writing message %zu failed\n", i), 1;
    // Exactly one index matches, which is what lets cursors.front() be used later. With 100,000
    // messages it is i = 50,000; with 1,000 the second test picks i = 500.
    if (i + 50'000 == count || (count < 50'000 && i == count / 2))
      cursors.push_back(schema::Before{
          .timestamp_ms = bench::kFirstMessageMs + i, .author_node_id = state.device_id(), .id = bench::message_id(i)});
  }
  std::printf("%zu messages written in %.1f s\n", count,
              std::chrono::duration<double>(Clock::now() - fill_start).count());

  auto& blobs = *node->stores().second;
  const std::string prefix = schema::message_prefix("c");
  // An error and a short page both return false, so a round counts only when a full page came
  // back.
  auto listed = [&](std::optional<schema::Before> before) {
    auto page = rt.block_on(commands::message::list_messages(state, ns, "c", before, kPage));
    return page && page->size() == kPage;
  };
  const double newest = bench::median_micros(kRounds, [&] { return listed(std::nullopt); });
  const double newest_raw = bench::median_micros(kRounds, [&] { return raw_page(*conversation, blobs, prefix, std::nullopt); });
  const schema::Before& cursor = cursors.front();
  // Built outside the timed lambda, so the raw query's time does not include making the key.
  const std::string cursor_key = schema::message_key("c", cursor.timestamp_ms, cursor.author_node_id, cursor.id);
  const double back = bench::median_micros(kRounds, [&] { return listed(cursor); });
  const double back_raw = bench::median_micros(kRounds, [&] { return raw_page(*conversation, blobs, prefix, cursor_key); });

  bench::print_load_average();
  std::printf("newest page of %u: list_messages %.0f us, raw query %.0f us, ratio %.2f (goal <= 3)\n", kPage, newest,
              newest_raw, newest / newest_raw);
  std::printf("page %zu back: list_messages %.0f us, raw query %.0f us, ratio %.2f (goal <= 3)\n",
              count - static_cast<std::size_t>(cursor.timestamp_ms - 1'700'000'000'000), back, back_raw,
              back / back_raw);
  rt.block_on(node->shutdown());
  // A negative median of either list_messages case turns into exit status 1.
  return newest < 0 || back < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets each result line out as it is printed, even into a pipe or log file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Text that is not a number parses as 0 and is turned away by the next check.
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  // With the minimum of 100 the cursor falls on message 50, leaving messages 0 to 49 as one full
  // older page.
  if (count < 2 * kPage) return std::fprintf(stderr, "at least %u messages\n", 2 * kPage), 1;
  return bench::in_scratch_dir("quor-list", [&](const fs::path& dir) { return run(count, dir); });
}
