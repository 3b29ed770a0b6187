// The pending backlog at its limit: retried in full before an entry is
// dropped.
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

}  // namespace
}  // namespace quor::p2p::sync::testing
