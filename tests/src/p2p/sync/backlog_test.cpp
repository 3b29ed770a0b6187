// The pending backlog at its limit, and which conversation entries are
// backfill, at the edges of both thresholds.
#include <gtest/gtest.h>

#include <string>

#include "src/p2p/sync/task.h"
#include "tests/src/p2p/sync/handler_fixture.h"

namespace quor::p2p::sync::testing {
namespace {

namespace schema = core::schema;

constexpr char kFull[] = "pending-content backlog full, dropping entry (recoverable on next load)";

class BacklogTest : public HandlerFixture {
 protected:
  // Server metadata whose content (distinct for each `n`) is not here: the
  // handler answers not yet until it is added.
  docs::Entry stuck(int n) {
    docs::Entry e;
    e.namespace_id = ns;
    e.author = founding.author.id();
    e.key = Bytes(schema::kServerMetaKey.begin(), schema::kServerMetaKey.end());
    e.timestamp = 1;
    const std::string bytes = body(n);
    e.content_hash = core::blake3::hash(as_bytes(bytes));
    e.content_len = bytes.size();
    return e;
  }
  std::string body(int n) { return formats::json::write(meta(founding, std::nullopt, "s" + std::to_string(n))); }

  const Device founding;
};

TEST_F(BacklogTest, AtTheLimitTheBacklogIsRetriedAndOnlyThenAnEntryDropped) {
  PendingBacklog backlog;
  const int limit = static_cast<int>(PendingBacklog::kLimit);
  for (int n = 0; n < limit; ++n) run(keep_pending(ctx, ns, backlog, stuck(n)));
  ASSERT_EQ(backlog.hashes(), PendingBacklog::kLimit);
  const std::size_t tried = log_lines("server meta content not available yet").size();

  // Nothing resolves: all 2048 are tried once more, then the newcomer goes,
  // even one that waits for a hash already there.
  run(keep_pending(ctx, ns, backlog, stuck(limit)));
  run(keep_pending(ctx, ns, backlog, stuck(0)));
  EXPECT_EQ(log_lines(kFull).size(), 2u);
  EXPECT_EQ(log_lines("server meta content not available yet").size(), tried + 2 * PendingBacklog::kLimit);
  EXPECT_EQ(backlog.hashes(), PendingBacklog::kLimit);
  EXPECT_EQ(backlog.take(stuck(0).content_hash).size(), 1u);
  backlog.add(stuck(0));

  // One arrives: the retry makes room and the newcomer waits in its place.
  ASSERT_TRUE(stores.blobs->add_bytes(as_bytes(body(7))));
  run(keep_pending(ctx, ns, backlog, stuck(limit + 1)));
  EXPECT_EQ(log_lines(kFull).size(), 2u);
  EXPECT_EQ(backlog.hashes(), PendingBacklog::kLimit);
  EXPECT_TRUE(backlog.take(stuck(7).content_hash).empty());
  EXPECT_EQ(backlog.take(stuck(limit + 1).content_hash).size(), 1u);
}

TEST(Backfill, IsAMessageWrittenLateOrOldAtTheEdges) {
  constexpr std::uint64_t kTen = 600'000;
  constexpr std::uint64_t kThreeDays = 259'200'000;
  constexpr std::uint64_t kTime = 1'000'000'000'000;
  struct Case {
    const char* name;
    std::string key;
    std::uint64_t written_ms;
    std::uint64_t now_ms;
    bool empty;
    bool backfill;
  } cases[] = {
      {"written exactly 10 minutes late", schema::message_key("c", kTime, "d", "m"), kTime + kTen, kTime + kTen,
       false, false},
      {"written 10 minutes and 1 ms late", schema::message_key("c", kTime, "d", "m"), kTime + kTen + 1,
       kTime + kTen + 1, false, true},
      {"exactly 3 days old", schema::message_key("c", kTime, "d", "m"), kTime, kTime + kThreeDays, false, false},
      {"3 days and 1 ms old", schema::message_key("c", kTime, "d", "m"), kTime, kTime + kThreeDays + 1, false, true},
      {"from the future", schema::message_key("c", kTime, "d", "m"), kTime - 5, kTime - kThreeDays * 2, false, false},
      {"older layout, late", "channel/c/msg/" + std::to_string(kTime) + "/d/m", kTime + kTen + 1, kTime, false, true},
      {"an emptied message", schema::message_key("c", kTime, "d", "m"), kTime + kTen + 1, kTime + kThreeDays + 1,
       true, false},
      {"a reaction", schema::reaction_key("c", "m", "x"), kTime + kTen + 1, kTime + kThreeDays + 1, false, false},
  };
  for (const Case& c : cases) {
    platform::docs::Entry e;
    e.key = Bytes(c.key.begin(), c.key.end());
    e.timestamp = c.written_ms * 1000 + 999;  // sub-millisecond parts are dropped
    e.content_len = c.empty ? 0 : 10;
    if (c.empty) e.content_hash = core::blake3::empty_hash();
    EXPECT_EQ(is_backfill(e, c.now_ms), c.backfill) << c.name;
  }
}

}  // namespace
}  // namespace quor::p2p::sync::testing
